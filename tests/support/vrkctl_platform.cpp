/*
 * Runs the built vrkctl against a simulated cluster and reads back what a run requested, printed
 * and left in the claims. The Platform constructor settles who runs the tool: it fixes the command
 * prefix, binary, kubeconfig and home, and later runs build their command line and environment
 * from these members. Checks that cannot read a claim or run kubectl record a test failure and
 * carry on with an empty result. The free functions at the end work on plain text and request
 * logs, so they need no Platform.
 */
#include "support/vrkctl_platform.h"

#include "support/child_as_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace vrk::test {

namespace fs = std::filesystem;

namespace {

using Account = UserIdentity;

// The command line prefix that runs a program as account, with its groups
// and without the test process's capabilities.
std::vector<std::string> switchTo(const std::string& user, const Account& as) {
  // setpriv wants to be told what to do with the supplementary groups when the group changes;
  // --init-groups loads the user's own, so the test process's groups do not carry over.
  return {"setpriv", "--reuid=" + user, "--regid=" + std::to_string(as.gid), "--init-groups"};
}

// Hands path to the account and then sets its mode. The owner goes first because chown may clear
// mode bits, so the mode set last is the one that stays.
void giveTo(const fs::path& path, const Account& as, fs::perms mode) {
  if (::chown(path.c_str(), as.uid, as.gid) != 0) {
    throw std::runtime_error("cannot give " + path.string() + " to uid " + std::to_string(as.uid));
  }
  fs::permissions(path, mode);
}

// The built binary, or a copy in a folder anyone can reach when the user
// cannot reach the build folder (a clone in root's home): made once per
// process, since a sanitizer build's binary is large.
fs::path binaryFor(const std::vector<std::string>& asUser) {
  // A static is set once, so the first caller's user decides the path and later calls return it
  // without another probe.
  static const fs::path reachable = [&] {
    std::vector<std::string> probe = asUser;
    // The probe runs as the user, because only that shows whether every folder on the way to the
    // binary lets this user through.
    probe.insert(probe.end(), {"test", "-x", VRKCTL_PATH});
    if (runCommand(probe).exitCode == 0) return fs::path(VRKCTL_PATH);
    // Static as well, so the copy outlives this lambda and stays for the later runs of the
    // process.
    static const TempDir copies;
    // Mode 0711: others can pass through to a name they know, but cannot list the folder.
    fs::permissions(copies.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path copy = copies.path() / "vrkctl";
    fs::copy_file(VRKCTL_PATH, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
  }();
  return reachable;
}

}  // namespace

std::string whyCannotRunAs(const std::string& user) {
  if (user == testProcess) return "";
  return whyCannotSwitchTo(user);
}

// Orders by namespace, then name, so that Claim can be a map key: {"a", "z"} comes before {"b",
// "a"}.
bool Claim::operator<(const Claim& other) const {
  return std::tie(ns, name) < std::tie(other.ns, other.name);
}

// Members are built in the order the class declares them. kubeconfig_ reads sim_ and home_ reads
// root_, so sim_ and root_ must stay declared before them.
Platform::Platform(const std::string& user)
    : sim_(KubesimProcess::start(samplePlatform())),
      binary_(VRKCTL_PATH),
      kubeconfig_(sim_.kubeconfig()),
      home_(root_.path() / "home") {
  fs::create_directories(home_);
  if (user == testProcess) return;
  // Has to come before the identity is dereferenced below, which relies on the user existing.
  if (const std::string why = whyCannotRunAs(user); !why.empty()) throw std::runtime_error(why);
  const Account as = *userIdentity(user);
  prefix_ = switchTo(user, as);
  binary_ = binaryFor(prefix_);
  // The user reaches the backup path and its own files below the root, and
  // lists nothing.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  home_ = root_.path() / ("home-" + user);
  fs::create_directories(home_);
  giveTo(home_, as, fs::perms::owner_all);
  // The simulator's file belongs to the test process, so the user gets a copy with mode 0600
  // inside its own home.
  kubeconfig_ = home_ / "kubeconfig";
  fs::copy_file(sim_.kubeconfig(), kubeconfig_);
  giveTo(kubeconfig_, as, fs::perms::owner_read | fs::perms::owner_write);
}

// Replaces only KUBECONFIG; the user, the binary and HOME stay those of vrkctl().
RunResult Platform::vrkctlWith(const fs::path& kubeconfig, const std::vector<std::string>& args) const {
  auto environment = vrkctlEnvironment();
  environment["KUBECONFIG"] = kubeconfig.string();
  auto result = runCommand(vrkctlArgv(args), "", environment);
  return {result.exitCode, result.out, result.err};
}

// Prefix, binary, then args. For the test process the prefix is empty and the binary comes first;
// for another user setpriv comes first and starts the binary.
std::vector<std::string> Platform::vrkctlArgv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = prefix_;
  argv.push_back(binary_.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::map<std::string, std::string> Platform::vrkctlEnvironment() const {
  return {{"KUBECONFIG", kubeconfig_.string()}, {"HOME", home_.string()}};
}

RunResult Platform::vrkctl(const std::vector<std::string>& args) const {
  auto result = runCommand(vrkctlArgv(args), "", vrkctlEnvironment());
  return {result.exitCode, result.out, result.err};
}

ClaimSnapshot snapshotOf(const fs::path& path) {
  auto taken = snapshotTree(path);
  EXPECT_TRUE(taken) << path.string() << ": " << (taken ? "" : taken.error().message());
  return taken ? *taken : ClaimSnapshot{};
}

ClaimSnapshot Platform::snapshot(const Claim& claim) const {
  return snapshotOf(claimDir(claim));
}

std::map<Claim, ClaimSnapshot> Platform::snapshots(const std::vector<Claim>& claims) const {
  std::map<Claim, ClaimSnapshot> all;
  for (const Claim& claim : claims) all[claim] = snapshot(claim);
  return all;
}

std::string Platform::kubectl(const std::vector<std::string>& args) const {
  auto result = sim_.kubectl(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

int Platform::mongoReplicas() const {
  const std::string replicas = kubectl({"get", "deployment", "-n", commonNamespace, "dravix-common-mongodb",
                                        "-o", "jsonpath={.spec.replicas}"});
  // from_chars leaves count alone when the text does not start with a number, so empty output
  // gives -1 and "3" gives 3.
  int count = -1;
  std::from_chars(replicas.data(), replicas.data() + replicas.size(), count);
  return count;
}

std::string Platform::mongoPods() const {
  return kubectl({"get", "pods", "-n", commonNamespace, "-l", "app=mongodb", "-o", "name"});
}

bool Platform::podExists(const std::string& ns, const std::string& name) const {
  return sim_.request("GET", "/api/v1/namespaces/" + ns + "/pods/" + name).status == 200;
}

bool Platform::claimExists(const std::string& ns, const std::string& name) const {
  return sim_.request("GET", "/api/v1/namespaces/" + ns + "/persistentvolumeclaims/" + name).status == 200;
}

// A caller notes the size of the request log before a step and passes it as from, to see that
// step's requests alone. A from at or past the end gives an empty list.
std::vector<std::string> changingRequests(const KubesimProcess& sim, std::size_t from,
                                          const std::string& user) {
  std::vector<std::string> changing;
  const auto requests = sim.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    // A logged request without a user reads as "", so it is left out once a user is named.
    if (!user.empty() && requests[i].value("user", "") != user) continue;
    const std::string method = requests[i].value("method", "");
    const std::string path = requests[i].value("path", "");
    // A review is asked with a POST but changes nothing; the run's lease is
    // its claim on a namespace, taken and given back by the run.
    if (path.ends_with("/selfsubjectreviews") || path.ends_with("/selfsubjectaccessreviews") ||
        path.ends_with("/selfsubjectrulesreviews"))
      continue;
    // A find result of 0 means the path starts with this prefix.
    if (path.find("/apis/coordination.k8s.io/") == 0) continue;
    if (method != "GET" || path.ends_with("/exec")) changing.push_back(method + " " + path);
  }
  return changing;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Splits at the first three tabs only, so the message keeps any tabs of its own: time, INFO, main,
// then "a<TAB>b" gives the message "a<TAB>b". Lines with fewer tabs are dropped.
std::vector<LogLine> logLines(const std::string& out, bool withWorker) {
  std::vector<LogLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 3) continue;
    // Other output may hold three tabs too; a known level in the second field tells a log line
    // from it.
    if (fields[1] != "DEBUG" && fields[1] != "INFO" && fields[1] != "WARN" && fields[1] != "ERROR") continue;
    if (!withWorker && fields[2] == "vrk-worker") continue;
    lines.push_back({fields[1], fields[2], line.substr(start)});
  }
  return lines;
}

// One pass in which the position never moves back. With lines A, B, C, expecting A, C succeeds,
// while expecting C, A returns A, since nothing is left after C.
std::optional<std::string> firstMissingInOrder(const std::vector<LogLine>& lines,
                                               const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& message : expected) {
    while (at < lines.size() && lines[at].message != message) ++at;
    if (at == lines.size()) return message;
    // Steps past the match, so a message expected twice must be logged twice.
    ++at;
  }
  return std::nullopt;
}

}  // namespace vrk::test
