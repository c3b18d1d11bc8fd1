/*
 * Runs a function in a forked child under another user's ids and carries its returned string back
 * through a pipe. The constructor looks the user up, forks and switches the child's ids; wait
 * reads the pipe to its end, reaps the child and turns a bad exit into a failure text. The two why
 * functions tell a test beforehand whether this can work, one of them by running such a child.
 */
#include "support/child_as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "util/write_all.h"

namespace vrk::test {

std::optional<UserIdentity> userIdentity(const std::string& user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  UserIdentity identity{found->pw_uid, found->pw_gid, std::vector<gid_t>(64)};
  int count = static_cast<int>(identity.groups.size());
  // With too little room for the groups, getgrouplist returns -1 and puts the number needed in
  // count, so a second call with that size gets them.
  if (::getgrouplist(user.c_str(), found->pw_gid, identity.groups.data(), &count) < 0) {
    identity.groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.c_str(), found->pw_gid, identity.groups.data(), &count);
  }
  identity.groups.resize(static_cast<std::size_t>(count));
  return identity;
}

std::string whyCannotSwitchTo(const std::string& user) {
  if (!userIdentity(user))
    return "user " + user + " does not exist; scripts/test-users.sh makes it (as root)";
  if (::geteuid() != 0) return "the tests do not run as root, so they cannot run as " + user;
  return "";
}

std::string whyCannotSudoAs(const std::string& user) {
  if (std::string why = whyCannotSwitchTo(user); !why.empty()) return why;
  ChildAsUser probe(user, [] { return std::system("sudo -n true >/dev/null 2>&1") == 0 ? "" : "no"; });
  // An empty answer means that sudo ran, "no" that it did not, another text that the child failed,
  // and nullopt that 60 seconds passed.
  const auto answer = probe.wait(std::chrono::seconds(60));
  if (answer == "") return "";
  return "sudo -n true does not run as " + user + (answer == "no" ? "" : ": " + answer.value_or("no answer"));
}

ChildAsUser::ChildAsUser(const std::string& user, std::function<std::string()> body) {
  const auto identity = userIdentity(user);
  if (!identity) throw std::runtime_error("no user " + user);
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of programs that body starts; one that outlived the
  // child would otherwise hold the pipe open, and wait would not see its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    ::close(fds[0]);
    std::string report;
    // The user id goes last: once it is no longer root, the groups could not be changed. Setting
    // the real, effective and saved ids together leaves no way back to root.
    if (::setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
        ::setresgid(identity->gid, identity->gid, identity->gid) != 0 ||
        ::setresuid(identity->uid, identity->uid, identity->uid) != 0) {
      report = std::string("the child failed: cannot switch to " + user + ": ") + std::strerror(errno);
    } else {
      try {
        report = body();
      } catch (const std::exception& error) {
        report = std::string("the child failed: ") + error.what();
      }
    }
    (void)writeAll(fds[1], report);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's copy of the write end is closed just above; kept open, it would stop read from
  // ever reporting the end.
  report_ = fds[0];
}

ChildAsUser::~ChildAsUser() {
  // After a reap the number may belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (report_ >= 0) ::close(report_);
}

std::optional<std::string> ChildAsUser::wait(std::chrono::milliseconds limit) {
  if (reaped_) return text_;
  // The report is read to its end (the child's exit closes the pipe), then
  // the child reaped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (report_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // What has been read stays in text_, and a later call goes on from there.
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{report_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(report_, buffer, sizeof buffer);
    if (n > 0) {
      text_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(report_);
      report_ = -1;
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A report already received is kept behind the reason, after ", after: ".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text_ = "the child failed: " +
            (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                                 : "exit status " + std::to_string(WEXITSTATUS(status))) +
            (text_.empty() ? "" : ", after: " + text_);
  }
  return text_;
}

}  // namespace vrk::test
