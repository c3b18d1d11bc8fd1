// vrkctl as an operator runs it: the built binary against a simulator on the
// sample platform, with the real kubectl and tar, through the kubeconfig file
// the simulator writes, with a backup folder and a HOME of its own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/kubesim_process.h"
#include "support/temp_dir.h"
#include "volume/tree_listing.h"

namespace vrk::test {

inline const std::string commonNamespace = "dravix-common";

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
  Platform();

  const KubesimProcess& sim() const { return sim_; }
  KubesimProcess& sim() { return sim_; }
  std::filesystem::path backupPath() const { return root_.path() / "backup"; }
  // The arguments and environment of a run of vrkctl.
  std::vector<std::string> vrkctlArgv(const std::vector<std::string>& args) const;
  std::map<std::string, std::string> vrkctlEnvironment() const;
  RunResult vrkctl(const std::vector<std::string>& args) const;

  // What the claim holds in the simulator.
  volume::TreeListing listing(const Claim& claim) const;
  std::map<Claim, volume::TreeListing> listings(const std::vector<Claim>& claims) const;
  std::filesystem::path claimDir(const Claim& claim) const { return sim_.volume(claim.ns, claim.name); }

  std::string kubectl(const std::vector<std::string>& args) const;
  int mongoReplicas() const;  // -1 when kubectl does not tell
  std::string mongoPods() const;
  bool podExists(const std::string& ns, const std::string& name) const;
  bool claimExists(const std::string& ns, const std::string& name) const;

 private:
  KubesimProcess sim_;
  TempDir root_;
};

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
