// vrkctl against a cluster, a network or a disk that fails half-way. Each
// scenario runs the built binary against a fresh simulator with one fault
// and checks that the run fails with status 1 and a last line that says what
// failed, and that what an operator relies on still holds: a previous backup
// is never altered by a failed backup, no claim is wiped unless its
// namespace has a copy to refill it, and no child process outlives the tool.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/vrkctl_platform.h"
#include "util/build_settings.h"
#include "util/read_file.h"
#include "volume/tree_listing.h"

namespace vrk::faults {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Claim;
using test::logLines;
using test::Platform;
using test::RunResult;
using test::writeFile;

const std::string& common = test::commonNamespace;
const Claim alphaData{"team-alpha", "alpha-data"};
const Claim alphaCache{"team-alpha", "alpha-cache"};
const Claim betaFiles{"team-beta", "beta-files"};
const Claim mongo{common, "dravix-common-mongodb"};
const std::vector<Claim> allClaims = {mongo, alphaData, alphaCache, betaFiles};

// A previous backup of the namespaces, one file per claim: what a failed
// backup must leave as it was, and what a restore refills the claims with.
void writePreviousBackup(const fs::path& backup, const std::vector<std::string>& namespaces) {
  const struct {
    std::string phase;
    Claim claim;
  } copies[] = {
      {"vrk", {common, "vrk-backup"}}, {"vrk", mongo},
      {"projects-pvc", alphaData},     {"projects-pvc", alphaCache},
      {"projects-pvc", betaFiles},
  };
  for (const auto& copy : copies) {
    if (std::find(namespaces.begin(), namespaces.end(), copy.claim.ns) == namespaces.end()) continue;
    writeFile(backup / "mnt" / copy.phase / copy.claim.ns / copy.claim.name / "previous.txt",
              "from the previous backup of " + copy.claim.name + "\n");
  }
}

volume::TreeListing backupListing(const fs::path& backup) {
  if (!fs::exists(backup / "mnt")) return {};
  auto listed = volume::listLocalTree(backup, {"mnt"});
  EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
  return listed ? *listed : volume::TreeListing{};
}

// The processes still running with all these arguments: the copies' and
// the listings' kubectl get the simulator's kubeconfig as an argument of
// their own.
std::vector<std::string> processesWith(const std::vector<std::string>& arguments) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // A process may end between the listing and the reading.
    const std::string cmdline = readFile(entry.path() / "cmdline").value_or("");
    std::vector<std::string> words;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', at);
      words.push_back(cmdline.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    const auto has = [&](const std::string& word) { return std::ranges::find(words, word) != words.end(); };
    if (std::ranges::all_of(arguments, has)) found.push_back(entry.path().filename().string());
  }
  return found;
}

json apiFault(const std::string& method, const std::string& path, int status, const std::string& reason,
              const std::string& message) {
  return {{"method", method}, {"path", path}, {"status", status}, {"reason", reason}, {"message", message}};
}

json execCut(const std::string& ns, json how) {
  how["kind"] = "execCut";
  how["namespace"] = ns;
  how["pod"] = "transfer";
  how["program"] = "tar";  // the copy, not the listing that starts beside it
  how["times"] = 1;
  return how;
}

// tar in the transfer container fails on its own, as it does on a file it
// cannot read or a claim that is full.
json tarFails(const std::string& ns, const std::string& message) {
  return {{"kind", "execExit"}, {"namespace", ns},    {"pod", "transfer"}, {"program", "tar"},
          {"exitCode", 2},      {"message", message}, {"times", 1}};
}

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // the backup path is added
  json fault;                     // null: none
  std::string lastLine;           // what the last line of the tool holds
  // The namespaces the previous backup holds (a restore's copies).
  std::vector<std::string> previous = {common, "team-alpha", "team-beta"};
  // The claims the failure must leave as they were.
  std::vector<Claim> untouched = allClaims;
  std::vector<std::string> prefix = {};  // runs vrkctl under this command
  bool smallDisk = false;                // the backup path is a file system of 1 MiB
};

// The test process's own mount namespace, whose mounts nothing outside
// sees; 0 or why not.
int isolateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  return 0;
}

// A file system of 1 MiB mounted at a folder for the life of the object.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    static const int isolated = isolateMounts();
    error_ = isolated;
    if (error_ == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) error_ = errno;
  }
  ~SmallDisk() {
    if (error_ == 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // 0 once mounted, otherwise why not.
  int error() const { return error_; }

 private:
  fs::path at_;
  int error_ = 0;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class Fault : public ::testing::TestWithParam<Scenario> {};

TEST_P(Fault, TheRunFailsWithOneClearLineAndLosesNothing) {
  const Scenario& scenario = GetParam();
  Platform platform;
  writeFile(platform.claimDir(alphaData) / "large.bin", std::string(4 << 20, 'x'));
  const fs::path backup = platform.backupPath();
  std::optional<SmallDisk> disk;
  if (scenario.smallDisk) {
    disk.emplace(backup);
    // Mounting needs CAP_SYS_ADMIN; LocalFileSizeLimit fails the copy's
    // writes without it.
    if (disk->error() != 0) GTEST_SKIP() << "cannot mount a file system: " << std::strerror(disk->error());
  }
  writePreviousBackup(backup, scenario.previous);
  const auto previous = backupListing(backup);
  const auto claimsBefore = platform.listings(scenario.untouched);
  if (!scenario.fault.is_null()) platform.sim().injectFault(scenario.fault);

  std::vector<std::string> argv = scenario.prefix;
  for (const std::string& arg : platform.vrkctlArgv(scenario.args)) argv.push_back(arg);
  argv.push_back("--backup-path");
  argv.push_back(backup.string());
  const auto result = test::runCommand(argv, "", platform.vrkctlEnvironment());

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out << result.err;
  EXPECT_NE(lines.back().message.find(scenario.lastLine), std::string::npos)
      << "last line: " << lines.back().message << "\n"
      << result.out;
  EXPECT_EQ(result.out.find("Stats on"), std::string::npos) << "no table after a failure";
  if (scenario.args.at(0) == "backup") {
    EXPECT_EQ(volume::firstDifference(previous, backupListing(backup)), std::nullopt)
        << "the previous backup changed";
  }
  for (const auto& [claim, before] : claimsBefore) {
    EXPECT_EQ(volume::firstDifference(before, platform.listing(claim)), std::nullopt)
        << claim.ns << "/" << claim.name << " changed";
  }
  EXPECT_EQ(processesWith({platform.sim().kubeconfig().string()}), std::vector<std::string>{});
}

// The platform phase fails on its first requests; the project phase is run
// alone (-p) where the fault lies in it, so that no scenario waits for a
// whole platform phase first.
const Scenario backupScenarios[] = {
    {"InternalErrorOnTheFirstRequest",
     {"backup"},
     apiFault("GET", "/api/v1/namespaces/" + common + "/pods/transfer", 500, "InternalError", "etcd is down"),
     "etcd is down"},
    {"ForbiddenScratchVolume",
     {"backup"},
     apiFault("POST", "/api/v1/namespaces/" + common + "/persistentvolumeclaims", 403, "Forbidden",
              "persistentvolumeclaims is forbidden: User \"vrk\" cannot create resource"),
     "persistentvolumeclaims is forbidden: User \"vrk\" cannot create resource"},
    {"ConflictOnTheWorkerPod",
     {"backup"},
     apiFault("POST", "/api/v1/namespaces/" + common + "/pods", 409, "AlreadyExists",
              "pods \"vrk-backup\" already exists"),
     "pods \"vrk-backup\" already exists"},
    {"HtmlErrorPageWhenTheNamespaceIsRead",
     {"backup", "-p", "team-alpha"},
     {{"method", "GET"},
      {"path", "/api/v1/namespaces/team-alpha"},
      {"status", 502},
      {"body", "<html><body>Bad Gateway</body></html>"}},
     "an error on the server (\"<html><body>Bad Gateway</body></html>\") has prevented the request from "
     "succeeding (get namespaces team-alpha)"},
    {"BodyThatIsNotJson",
     {"backup", "-p", "team-alpha"},
     {{"path", "/api/v1/namespaces/team-alpha/persistentvolumeclaims"},
      {"status", 200},
      {"body", "not json"}},
     "cannot decode the server's answer as a list of PersistentVolumeClaim: [json.exception.parse_error.101] "
     "parse error at line 1, column 2"},
    {"TruncatedBody",
     {"backup", "-p", "team-alpha"},
     {{"path", "/api/v1/namespaces/team-alpha/persistentvolumeclaims"},
      {"status", 200},
      {"body", R"({"kind":"PersistentVolumeClaimList","apiVersion":"v1","items":[{"metadata":{"name":"alp)"}},
     "cannot decode the server's answer as a list of PersistentVolumeClaim: [json.exception.parse_error.101] "
     "parse error at line 1, column 88"},
    {"SlowResponseThenUnavailable",
     {"backup", "-p", "team-alpha"},
     {{"method", "DELETE"},
      {"path", "/apis/apps/v1/namespaces/team-alpha/deployments/*"},
      {"delayMs", 2000},
      {"status", 503},
      {"reason", "ServiceUnavailable"},
      {"message", "the server is shutting down"}},
     "the server is shutting down"},
    {"ExecStreamDropped",
     {"backup", "-p", "team-alpha"},
     execCut("team-alpha", {{"afterBytes", 100000}, {"close", "abrupt"}}),
     "-n team-alpha transfer -c main -- tar cf - --numeric-owner --sparse "
     "mnt/projects-pvc/team-alpha/alpha-cache "
     "mnt/projects-pvc/team-alpha/alpha-data: exit status 1; tar xfv - --same-owner --numeric-owner -C "},
    {"ExecStreamClosedCleanlyAtAFileBoundary",
     {"backup", "-p", "team-alpha"},
     execCut("team-alpha", {{"afterEntries", 3}, {"close", "clean"}}),
     // Which entry comes first in the archive depends on the file system.
     "missing on the destination (source 22 entries, 4.0 MiB; destination "},
    {"RemoteTarFails",
     {"backup", "-p", "team-alpha"},
     tarFails("team-alpha",
              "tar: mnt/projects-pvc/team-alpha/alpha-data/large.bin: Cannot open: Permission denied"),
     "-n team-alpha transfer -c main -- tar cf - --numeric-owner --sparse "
     "mnt/projects-pvc/team-alpha/alpha-cache "
     "mnt/projects-pvc/team-alpha/alpha-data: exit status 2"},
    {"WorkerLogStreamDropped",
     {"backup"},
     {{"kind", "logCut"},
      {"namespace", common},
      {"pod", "vrk-backup"},
      {"afterBytes", 100},
      {"close", "abrupt"}},
     // The stream's error as the standard client words it, on a line of its
     // own although the log was cut in the middle of one.
     "unexpected EOF"},
    {"LocalDiskFull",
     {"backup", "-p", "team-alpha"},
     nullptr,
     "/backup/mnt/projects-pvc/.team-alpha.staging: exit status 2",
     {common, "team-alpha", "team-beta"},
     allClaims,
     {},
     true},
    {"LocalFileSizeLimit",
     {"backup", "-p", "team-alpha"},
     nullptr,
     "/backup/mnt/projects-pvc/.team-alpha.staging: killed by SIGXFSZ",
     {common, "team-alpha", "team-beta"},
     allClaims,
     {"prlimit", "--fsize=1048576"}},
};

INSTANTIATE_TEST_SUITE_P(Backup, Fault, ::testing::ValuesIn(backupScenarios),
                         [](const auto& info) { return info.param.name; });

// Where the fault comes before the wipe, every claim stays as it was;
// after it, the claims of the namespace being copied hold what the copy
// left.
const Scenario restoreScenarios[] = {
    {"InternalErrorListingTheClaims",
     {"restore", "-p", "team-alpha"},
     apiFault("GET", "/api/v1/namespaces/team-alpha/persistentvolumeclaims", 500, "InternalError",
              "etcd is down"),
     "etcd is down"},
    {"ForbiddenDeploymentDeletion",
     {"restore", "-p", "team-alpha"},
     apiFault("DELETE", "/apis/apps/v1/namespaces/team-alpha/deployments/*", 403, "Forbidden",
              "deployments.apps is forbidden: User \"vrk\" cannot delete resource"),
     "deployments.apps is forbidden: User \"vrk\" cannot delete resource"},
    {"ConflictOnTheTransferPod",
     {"restore", "-p", "team-alpha"},
     apiFault("POST", "/api/v1/namespaces/team-alpha/pods", 409, "AlreadyExists",
              "pods \"transfer\" already exists"),
     "pods \"transfer\" already exists"},
    {"ExecStreamDropped",
     {"restore", "-p", "team-alpha"},
     execCut("team-alpha", {{"afterBytes", 100}, {"close", "abrupt"}}),
     "-i -n team-alpha transfer -c main -- tar xfv - --same-owner --numeric-owner -C "
     "mnt/projects-pvc/team-alpha: "
     "exit status 1",
     {common, "team-alpha", "team-beta"},
     {mongo, betaFiles}},
    {"RemoteTarFails",
     {"restore", "-p", "team-alpha"},
     tarFails("team-alpha", "tar: alpha-data/previous.txt: Cannot open: No space left on device"),
     "-i -n team-alpha transfer -c main -- tar xfv - --same-owner --numeric-owner -C "
     "mnt/projects-pvc/team-alpha: "
     "exit status 2",
     {common, "team-alpha", "team-beta"},
     {mongo, betaFiles}},
    {"ExecStreamClosedCleanlyAtAFileBoundary",
     {"restore", "-p", "team-alpha"},
     execCut("team-alpha", {{"afterEntries", 1}, {"close", "clean"}}),
     "missing on the destination (source 4 entries, 79 B; destination ",
     {common, "team-alpha", "team-beta"},
     {mongo, betaFiles}},
    {"NoCopyOfTheProject",
     {"restore", "-p", "team-beta"},
     nullptr,
     "cannot restore team-beta: the backup path holds no copy of it",
     {common, "team-alpha"}},
    {"NoCopyOfThePlatform",
     {"restore"},
     nullptr,
     "cannot restore dravix-common: the backup path holds no copy of PVC vrk-backup",
     {"team-alpha", "team-beta"}},
};

INSTANTIATE_TEST_SUITE_P(Restore, Fault, ::testing::ValuesIn(restoreScenarios),
                         [](const auto& info) { return info.param.name; });

TEST(BackupPath, ThatCannotBeWrittenFailsTheBackup) {
  Platform platform;
  const fs::path file = platform.backupPath().parent_path() / "a-file";
  writeFile(file, "not a folder\n");
  const auto result =
      platform.vrkctl({"backup", "-p", "team-beta", "--backup-path", (file / "backup").string()});
  EXPECT_EQ(result.status, 1) << result.out;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().message.find("a-file/backup/mnt/projects-pvc/.team-beta.staging: exit status 1"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(processesWith({platform.sim().kubeconfig().string()}), std::vector<std::string>{});
}

// Starts `vrkctl RUN -p team-alpha` with the copy's exec held back by the
// simulator, and returns once the copy's kubectl runs: what the test does
// then falls in the middle of a copy.
std::unique_ptr<test::StartedCommand> startCopy(const Platform& platform, const std::string& run) {
  platform.sim().injectFault(
      {{"path", "/api/v1/namespaces/team-alpha/pods/transfer/exec"}, {"delayMs", 60000}});
  auto vrkctl = std::make_unique<test::StartedCommand>(
      platform.vrkctlArgv({run, "-p", "team-alpha", "--backup-path", platform.backupPath().string()}), "",
      platform.vrkctlEnvironment());
  const std::string kubeconfig = platform.sim().kubeconfig().string();
  EXPECT_TRUE(test::eventually(
      "the copy's kubectl runs",
      [&] {
        return !processesWith({kubeconfig, "tar"}).empty();
      },
      std::chrono::seconds(120)));
  return vrkctl;
}

// A signal while a copy runs.
class Interrupted : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Interrupted, ACopyEndsItsChildrenAndKeepsThePreviousBackup) {
  const auto& [run, sig] = GetParam();
  Platform platform;
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  const auto previous = backupListing(backup);
  const std::string kubeconfig = platform.sim().kubeconfig().string();

  const auto vrkctl = startCopy(platform, run);
  kill(vrkctl->pid(), sig);
  const auto result = vrkctl->wait();

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  const std::string interrupted =
      std::string("interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", stopped: ";
  EXPECT_TRUE(lines.back().message.starts_with(interrupted)) << result.out;
  EXPECT_EQ(processesWith({kubeconfig}), std::vector<std::string>{});
  if (run == "backup") {
    EXPECT_EQ(volume::firstDifference(previous, backupListing(backup)), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(std::string("backup"), std::string("restore")),
                                            ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) == SIGINT ? "Sigint" : "Sigterm");
                         });

// The cluster gone while a copy runs (the simulator killed, as a crash
// would end it): the copy's kubectl fails at once and so does the run; the
// previous backup and the claims not being copied stay as they were, and
// no kubectl is left.
class ServerKilled : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerKilled, DuringACopyTheRunFailsAtOnceAndLosesNothing) {
  const std::string& run = GetParam();
  Platform platform;
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  const auto previous = backupListing(backup);
  const auto claimsBefore = platform.listings({mongo, betaFiles});
  const std::string kubeconfig = platform.sim().kubeconfig().string();

  const auto vrkctl = startCopy(platform, run);
  platform.sim().kill();
  const auto result = vrkctl->wait();

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().message.find("-n team-alpha transfer -- tar "), std::string::npos) << result.out;
  EXPECT_NE(lines.back().message.find(": exit status 1"), std::string::npos) << result.out;
  EXPECT_EQ(processesWith({kubeconfig}), std::vector<std::string>{});
  if (run == "backup") {
    EXPECT_EQ(volume::firstDifference(previous, backupListing(backup)), std::nullopt);
  }
  for (const auto& [claim, before] : claimsBefore) {
    EXPECT_EQ(volume::firstDifference(before, platform.listing(claim)), std::nullopt)
        << claim.ns << "/" << claim.name << " changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ServerKilled, ::testing::Values(std::string("backup"), std::string("restore")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vrk::faults
