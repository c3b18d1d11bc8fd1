// Code of a test run in a child process as another user, as a tool that
// user started would run it: with the user's ids and groups and none of
// the test process's privilege. For what behaves differently when the tool
// is not root (its copies then go through sudo).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vrk::test {

struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user's ids and groups from the user database; nullopt for a user it
// does not know. Read before a fork: a child only makes system calls.
std::optional<UserIdentity> userIdentity(const std::string& user);

// Why a child cannot run as user here (no such user; the tests do not run
// as root, so they cannot switch to it); empty when it can.
std::string whyCannotSwitchTo(const std::string& user);

// Why a child as user cannot run sudo -n here: whyCannotSwitchTo's
// reasons, or a sudo that would ask for a password; empty when it can.
std::string whyCannotSudoAs(const std::string& user);

class ChildAsUser {
 public:
  // Forks, switches the child to user and runs body there; what body
  // returns is the child's report to the test. Throws std::runtime_error
  // when the child cannot be started.
  ChildAsUser(const std::string& user, std::function<std::string()> body);
  // A child that still runs is killed and reaped.
  ~ChildAsUser();
  ChildAsUser(const ChildAsUser&) = delete;
  ChildAsUser& operator=(const ChildAsUser&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to limit for the child to end: its report, or why there is
  // none ("the child failed: ..."); nullopt while it still runs.
  std::optional<std::string> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int report_ = -1;  // the read end of the pipe the child reports through
  std::string text_;
  bool reaped_ = false;
};

}  // namespace vrk::test
