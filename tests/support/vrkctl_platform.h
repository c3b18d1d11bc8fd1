// vrkctl as an operator runs it: the built binary against a simulator on the
// sample platform, with the real kubectl and tar, through the kubeconfig file
// the simulator writes, with a backup folder and a HOME of its own; as the
// test process itself (root) or as a user without rights of its own, whose
// copies go through sudo.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/claim_snapshot.h"
#include "support/kubesim_process.h"
#include "support/temp_dir.h"

namespace vrk::test {

inline const std::string commonNamespace = "dravix-common";

// Who runs vrkctl. The users are made by scripts/test-users.sh.
inline const std::string testProcess = "root";           // the test process itself
inline const std::string operatorUser = "vrk-operator";  // sudo without a password
inline const std::string askingUser = "vrk-asker";       // sudo asks for a password nobody gives

// Why vrkctl cannot run as user here (no such user; the tests do not run
// as root, so they cannot switch to it); empty when it can.
std::string whyCannotRunAs(const std::string& user);

// One claim of the platform: its namespace and name.
struct Claim {
  std::string ns;
  std::string name;
  bool operator<(const Claim& other) const;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class Platform {
 public:
  // Throws std::runtime_error with whyCannotRunAs's reason for a user that
  // cannot run vrkctl here.
  explicit Platform(const std::string& user = testProcess);

  const KubesimProcess& sim() const { return sim_; }
  KubesimProcess& sim() { return sim_; }
  std::filesystem::path backupPath() const { return root_.path() / "backup"; }
  // The kubeconfig file vrkctl reads: the simulator's own for the test
  // process, a copy that the user owns otherwise.
  const std::filesystem::path& kubeconfig() const { return kubeconfig_; }
  // The arguments and environment of a run of vrkctl, as the platform's
  // user.
  std::vector<std::string> vrkctlArgv(const std::vector<std::string>& args) const;
  std::map<std::string, std::string> vrkctlEnvironment() const;
  RunResult vrkctl(const std::vector<std::string>& args) const;
  // The platform user's run through another kubeconfig.
  RunResult vrkctlWith(const std::filesystem::path& kubeconfig, const std::vector<std::string>& args) const;

  // What the claim holds in the simulator.
  ClaimSnapshot snapshot(const Claim& claim) const;
  std::map<Claim, ClaimSnapshot> snapshots(const std::vector<Claim>& claims) const;
  std::filesystem::path claimDir(const Claim& claim) const { return sim_.volume(claim.ns, claim.name); }

  std::string kubectl(const std::vector<std::string>& args) const;
  int mongoReplicas() const;  // -1 when kubectl does not tell
  std::string mongoPods() const;
  bool podExists(const std::string& ns, const std::string& name) const;
  bool claimExists(const std::string& ns, const std::string& name) const;

 private:
  KubesimProcess sim_;
  TempDir root_;
  std::vector<std::string> prefix_;  // switches to the user
  std::filesystem::path binary_;
  std::filesystem::path kubeconfig_;
  std::filesystem::path home_;
};

// What path holds (snapshotTree), with a test failure when it cannot be
// read.
ClaimSnapshot snapshotOf(const std::filesystem::path& path);

// The requests the simulator logged from index from on that change
// something: anything but a GET, and exec sessions, which are GETs too;
// neither reviews (of access or of the
// client's own user) nor the runs' leases count. Only the user's, when
// one is named ("system:serviceaccount:NS:NAME").
std::vector<std::string> changingRequests(const KubesimProcess& sim, std::size_t from,
                                          const std::string& user = "");

void writeFile(const std::filesystem::path& path, const std::string& content);

struct LogLine {
  std::string level;
  std::string caller;
  std::string message;
};

// The tool's log lines (time, level, caller, message, TAB-separated); the
// worker writes lines of the same shape with the caller "vrk-worker".
std::vector<LogLine> logLines(const std::string& out, bool withWorker = false);

// Whether expected appears in lines in that order (other lines may come
// between); the message of the first one missing otherwise.
std::optional<std::string> firstMissingInOrder(const std::vector<LogLine>& lines,
                                               const std::vector<std::string>& expected);

}  // namespace vrk::test
