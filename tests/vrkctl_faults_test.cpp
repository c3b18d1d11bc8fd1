// vrkctl against a cluster, a network, a disk or a host that fails
// half-way. Each scenario runs the built binary against a fresh simulator
// with one fault and checks that the run fails with status 1 and a last line
// that says what failed, and that what an operator relies on still holds: a
// previous backup is never altered by a failed backup, no claim is wiped
// unless its namespace has a copy to refill it, nothing in the cluster
// changes when the host is not fit for a copy, and no child process
// outlives the tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/claim_snapshot.h"
#include "support/eventually.h"
#include "support/new_session.h"
#include "support/run_program.h"
#include "support/test_mount.h"
#include "support/vrkctl_platform.h"
#include "util/build_settings.h"
#include "util/read_file.h"

namespace vrk::faults {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Claim;
using test::ClaimSnapshot;
using test::firstDifference;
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

ClaimSnapshot backupSnapshot(const fs::path& backup) {
  return test::snapshotOf(backup / "mnt");
}

// The processes still running with all these arguments, each as its id and
// command line: the copies' and the listings' kubectl get the kubeconfig
// vrkctl reads as an argument of their own.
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
    if (!std::ranges::all_of(arguments, has)) continue;
    std::string line = entry.path().filename().string() + ":";
    for (const std::string& word : words) line += " " + word;
    found.push_back(line);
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

// One byte of the file's content changes on its way through the exec
// stream, the archive staying well formed: every process reports success.
json byteChanged(const std::string& ns, const std::string& member) {
  return {{"kind", "execFlip"}, {"namespace", ns},  {"pod", "transfer"},
          {"program", "tar"},   {"member", member}, {"times", 1}};
}

// tar in the transfer container fails on its own, as it does on a file it
// cannot read or a claim that is full.
json tarFails(const std::string& ns, const std::string& message) {
  return {{"kind", "execExit"}, {"namespace", ns},    {"pod", "transfer"}, {"program", "tar"},
          {"exitCode", 2},      {"message", message}, {"times", 1}};
}

// What the namespace folders of the copies are to the run.
enum class CopyFolder {
  readable,
  notADirectory,  // {backup}/mnt/projects-pvc is a file: their stat fails with ENOTDIR
  rootOnly,       // {backup}/mnt/projects-pvc is root's, mode 0700: EACCES for anyone else
};

// The kubectl that comes first on the PATH vrkctl gets: the real one, or a
// wrapper of it as operators have them (a shim of a cloud's tools, an old
// alias) that makes the copies' kubectl log in otherwise than the tool.
enum class CopyKubectl {
  real,
  otherUser,    // logs in as the read-only user "reader"
  unreachable,  // points at a server nobody serves
};

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // the backup path is added
  json fault = nullptr;           // null: none
  std::string lastLine;           // what the last line of the tool holds
  // The namespaces the previous backup holds (a restore's copies).
  std::vector<std::string> previous = {common, "team-alpha", "team-beta"};
  // The claims the failure must leave as they were.
  std::vector<Claim> untouched = allClaims;
  std::vector<std::string> prefix = {};  // runs vrkctl under this command
  bool smallDisk = false;                // the backup path is a file system of 1 MiB
  std::string user = test::testProcess;  // who runs vrkctl
  std::string hidden = "";               // a program missing from the PATH vrkctl gets
  CopyFolder copies = CopyFolder::readable;
  // Only reads reach the cluster: the run failed before its first change.
  bool readsOnly = false;
  CopyKubectl kubectl = CopyKubectl::real;
  // The backup path holds no extended attributes (a file system mounted
  // for the test), and a file of team-alpha has one.
  bool attributeless = false;
};

// A folder of links, for PATH, to every program on this process's PATH but
// one: the first of each name, as a lookup would find it.
void linkProgramsBut(const std::string& program, const fs::path& folder) {
  const char* path = std::getenv("PATH");
  std::set<std::string> linked = {program};
  std::istringstream folders(path ? path : "");
  for (std::string from; std::getline(folders, from, ':');) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(from, error)) {
      const std::string name = entry.path().filename();
      if (linked.insert(name).second) fs::create_symlink(entry.path(), folder / name);
    }
  }
}

// The first executable of that name on this process's PATH.
fs::path firstOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Writes folder/kubectl, a wrapper of the real kubectl as kind says, in a
// folder anyone may read.
void wrapKubectl(CopyKubectl kind, const Platform& platform, const fs::path& folder) {
  std::string extra = "--server=https://127.0.0.1:1";
  if (kind == CopyKubectl::otherUser) {
    const std::string kubeconfig = readFile(platform.sim().kubeconfigFor("reader")).value_or("");
    std::smatch token;
    ASSERT_TRUE(std::regex_search(kubeconfig, token, std::regex("token: (\\S+)"))) << kubeconfig;
    extra = "--token=" + token[1].str();
  }
  writeFile(folder / "kubectl",
            "#!/bin/sh\nexec " + firstOnPath("kubectl").string() + " " + extra + " \"$@\"\n");
  for (const fs::path& path : {folder, folder / "kubectl"}) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class Fault : public ::testing::TestWithParam<Scenario> {};

TEST_P(Fault, TheRunFailsWithOneClearLineAndLosesNothing) {
  const Scenario& scenario = GetParam();
  if (const std::string why = test::whyCannotRunAs(scenario.user); !why.empty()) GTEST_SKIP() << why;
  Platform platform(scenario.user);
  writeFile(platform.claimDir(alphaData) / "large.bin", std::string(4 << 20, 'x'));
  const fs::path backup = platform.backupPath();
  std::optional<test::TestMount> disk;
  if (scenario.smallDisk) {
    disk.emplace(test::TestMount::smallDisk(backup));
    // Mounting needs CAP_SYS_ADMIN; LocalFileSizeLimit fails the copy's
    // writes without it.
    if (disk->error() != 0) GTEST_SKIP() << "cannot mount a file system: " << std::strerror(disk->error());
  }
  if (scenario.attributeless) {
    disk.emplace(test::TestMount::withoutAttributes(backup));
    if (disk->error() != 0) GTEST_SKIP() << "cannot mount a file system: " << std::strerror(disk->error());
    const fs::path tagged = platform.claimDir(alphaData) / "large.bin";
    ASSERT_EQ(::setxattr(tagged.c_str(), "user.checksum", "c0ffee", 6, 0), 0) << std::strerror(errno);
  }
  writePreviousBackup(backup, scenario.previous);
  const fs::path projectCopies = backup / "mnt/projects-pvc";
  if (scenario.copies == CopyFolder::notADirectory) writeFile(projectCopies, "not a folder\n");
  if (scenario.copies == CopyFolder::rootOnly) fs::permissions(projectCopies, fs::perms::owner_all);
  const auto previous = backupSnapshot(backup);
  const auto claimsBefore = platform.snapshots(scenario.untouched);
  if (!scenario.fault.is_null()) platform.sim().injectFault(scenario.fault);
  auto environment = platform.vrkctlEnvironment();
  const test::TempDir programs;
  if (!scenario.hidden.empty()) {
    linkProgramsBut(scenario.hidden, programs.path());
    environment["PATH"] = programs.path().string();
  }
  if (scenario.kubectl != CopyKubectl::real) {
    wrapKubectl(scenario.kubectl, platform, programs.path());
    environment["PATH"] = programs.path().string() + ":" + std::getenv("PATH");
  }
  const std::size_t requestsBefore = platform.sim().requests().size();

  std::vector<std::string> argv = scenario.prefix;
  for (const std::string& arg : platform.vrkctlArgv(scenario.args)) argv.push_back(arg);
  argv.push_back("--backup-path");
  argv.push_back(backup.string());
  const auto result = test::runCommand(argv, "", environment);

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out << result.err;
  EXPECT_NE(lines.back().message.find(scenario.lastLine), std::string::npos)
      << "last line: " << lines.back().message << "\n"
      << result.out;
  EXPECT_NE(lines.back().message.find(scenario.hidden), std::string::npos)
      << "the missing program is named: " << lines.back().message;
  if (scenario.readsOnly) {
    EXPECT_EQ(test::changingRequests(platform.sim(), requestsBefore), std::vector<std::string>{});
  }
  EXPECT_EQ(result.out.find("Stats on"), std::string::npos) << "no table after a failure";
  if (scenario.args.at(0) == "backup") {
    EXPECT_EQ(firstDifference(previous, backupSnapshot(backup)), std::nullopt)
        << "the previous backup changed";
  }
  for (const auto& [claim, before] : claimsBefore) {
    EXPECT_EQ(firstDifference(before, platform.snapshot(claim)), std::nullopt)
        << claim.ns << "/" << claim.name << " changed";
  }
  EXPECT_EQ(processesWith({platform.kubeconfig().string()}), std::vector<std::string>{});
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
     "-n team-alpha transfer -c main -- tar cf - --format=posix --xattrs '--xattrs-include=*' "
     "--xattrs-exclude=security.selinux --acls --numeric-owner --sparse --blocking-factor=2048 "
     "mnt/projects-pvc/team-alpha/alpha-cache "
     "mnt/projects-pvc/team-alpha/alpha-data: exit status 1; tar xfv - --format=posix --xattrs "
     "'--xattrs-include=*' --xattrs-exclude=security.selinux --acls --same-owner --numeric-owner "
     "--blocking-factor=2048 -C "},
    {"ExecStreamClosedCleanlyAtAFileBoundary",
     {"backup", "-p", "team-alpha"},
     execCut("team-alpha", {{"afterEntries", 3}, {"close", "clean"}}),
     // Which entry comes first in the archive depends on the file system.
     "missing on the destination (source 22 entries, 4.0 MiB; destination "},
    {"ByteChangedInTransit",
     {"backup", "-p", "team-alpha"},
     byteChanged("team-alpha", "alpha-data/large.bin"),
     "verification of the content of team-alpha failed: "
     "\"mnt/projects-pvc/team-alpha/alpha-data/large.bin\": "
     "content differs: cksum "},
    {.name = "ByteChangedInTransitAsOperator",
     .args = {"backup", "-p", "team-alpha"},
     .fault = byteChanged("team-alpha", "alpha-data/large.bin"),
     .lastLine = "verification of the content of team-alpha failed: "
                 "\"mnt/projects-pvc/team-alpha/alpha-data/large.bin\": content differs: cksum ",
     .user = test::operatorUser},
    {"RemoteTarFails",
     {"backup", "-p", "team-alpha"},
     tarFails("team-alpha",
              "tar: mnt/projects-pvc/team-alpha/alpha-data/large.bin: Cannot open: Permission denied"),
     "-n team-alpha transfer -c main -- tar cf - --format=posix --xattrs '--xattrs-include=*' "
     "--xattrs-exclude=security.selinux --acls --numeric-owner --sparse --blocking-factor=2048 "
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
    // Regression: tar exits 0 when it cannot set an attribute, and the copy
    // lost it without a word.
    {.name = "BackupPathWithoutExtendedAttributes",
     .args = {"backup", "-p", "team-alpha"},
     .lastLine = "tar could not set the extended attribute \"user.checksum\" of "
                 "\"mnt/projects-pvc/team-alpha/alpha-data/large.bin\": Operation not supported",
     .attributeless = true},
    {.name = "BackupPathWithoutExtendedAttributesAsOperator",
     .args = {"backup", "-p", "team-alpha"},
     .lastLine = "tar could not set the extended attribute \"user.checksum\" of "
                 "\"mnt/projects-pvc/team-alpha/alpha-data/large.bin\": Operation not supported",
     .user = test::operatorUser,
     .attributeless = true},
    // The host is checked before the run changes anything.
    {.name = "NoKubectlOnThePath",
     .args = {"backup"},
     .lastLine = "not found",
     .hidden = "kubectl",
     .readsOnly = true},
    {.name = "NoTarOnThePath",
     .args = {"backup"},
     .lastLine = "not found",
     .hidden = "tar",
     .readsOnly = true},
    {.name = "NoFindOnThePath",
     .args = {"backup"},
     .lastLine = "not found",
     .hidden = "find",
     .readsOnly = true},
    // The copies' kubectl is shown to be the API calls' user first.
    {.name = "CopiesKubectlOfAnotherUserAsOperator",
     .args = {"backup"},
     .lastLine =
         "the copies' kubectl reaches the cluster as user \"reader\", the API calls as user \"admin\": "
         "both must be the same user",
     .user = test::operatorUser,
     .readsOnly = true,
     .kubectl = CopyKubectl::otherUser},
    {.name = "CopiesKubectlCannotReachTheClusterAsOperator",
     .args = {"backup"},
     .lastLine = "the copies' kubectl cannot reach the cluster: kubectl auth whoami --kubeconfig ",
     .user = test::operatorUser,
     .readsOnly = true,
     .kubectl = CopyKubectl::unreachable},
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
     "-i -n team-alpha transfer -c main -- tar xfv - --format=posix --xattrs '--xattrs-include=*' "
     "--xattrs-exclude=security.selinux --acls --same-owner --numeric-owner --blocking-factor=2048 -C "
     "mnt/projects-pvc/team-alpha: "
     "exit status 1",
     {common, "team-alpha", "team-beta"},
     {mongo, betaFiles}},
    {"RemoteTarFails",
     {"restore", "-p", "team-alpha"},
     tarFails("team-alpha", "tar: alpha-data/previous.txt: Cannot open: No space left on device"),
     "-i -n team-alpha transfer -c main -- tar xfv - --format=posix --xattrs '--xattrs-include=*' "
     "--xattrs-exclude=security.selinux --acls --same-owner --numeric-owner --blocking-factor=2048 -C "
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
    {"ByteChangedInTransit",
     {"restore", "-p", "team-alpha"},
     byteChanged("team-alpha", "alpha-data/previous.txt"),
     "verification of the content of team-alpha failed: "
     "\"mnt/projects-pvc/team-alpha/alpha-data/previous.txt\": "
     "content differs: cksum ",
     {common, "team-alpha", "team-beta"},
     {mongo, betaFiles}},
    {.name = "ByteChangedInTransitAsOperator",
     .args = {"restore", "-p", "team-alpha"},
     .fault = byteChanged("team-alpha", "alpha-data/previous.txt"),
     .lastLine = "verification of the content of team-alpha failed: "
                 "\"mnt/projects-pvc/team-alpha/alpha-data/previous.txt\": content differs: cksum ",
     .untouched = {mongo, betaFiles},
     .user = test::operatorUser},
    // A wipe that fails (a file system that refuses a removal, root
    // squash): the run ends at the next poll with the wipe's own message
    // and the claims it may have emptied, not after half an hour of polls.
    {"WipeFails",
     {"restore", "-p", "team-alpha"},
     {{"kind", "containerExit"},
      {"namespace", "team-alpha"},
      {"pod", "transfer"},
      {"container", "rm-volumes"},
      {"exitCode", 1},
      {"message", "find: cannot delete 'mnt/projects-pvc/team-alpha/alpha-data/db': Read-only file system"},
      {"times", 1}},
     "the transfer pod in team-alpha did not start, and its wipe may already have emptied PVCs alpha-cache, "
     "alpha-data: init container rm-volumes of pod transfer ended with exit code 1: find: cannot delete "
     "'mnt/projects-pvc/team-alpha/alpha-data/db': Read-only file system"},
    // Without a copy nothing is stopped, deleted or started.
    {.name = "NoCopyOfTheProject",
     .args = {"restore", "-p", "team-beta"},
     .lastLine = "cannot restore team-beta: the backup path holds no copy of it",
     .previous = {common, "team-alpha"},
     .readsOnly = true},
    {.name = "NoCopyOfThePlatform",
     .args = {"restore"},
     .lastLine = "cannot restore dravix-common: the backup path holds no copy of PVC vrk-backup",
     .previous = {"team-alpha", "team-beta"},
     .readsOnly = true},
    {.name = "NoKubectlOnThePath",
     .args = {"restore"},
     .lastLine = "not found",
     .hidden = "kubectl",
     .readsOnly = true},
    {.name = "NoTarOnThePath",
     .args = {"restore"},
     .lastLine = "not found",
     .hidden = "tar",
     .readsOnly = true},
    {.name = "NoFindOnThePath",
     .args = {"restore"},
     .lastLine = "not found",
     .hidden = "find",
     .readsOnly = true},
    {.name = "CopiesKubectlOfAnotherUserAsOperator",
     .args = {"restore"},
     .lastLine =
         "the copies' kubectl reaches the cluster as user \"reader\", the API calls as user \"admin\": "
         "both must be the same user",
     .user = test::operatorUser,
     .readsOnly = true,
     .kubectl = CopyKubectl::otherUser},
    {.name = "CopiesKubectlCannotReachTheCluster",
     .args = {"restore"},
     .lastLine = "the copies' kubectl cannot reach the cluster: kubectl auth whoami --kubeconfig ",
     .readsOnly = true,
     .kubectl = CopyKubectl::unreachable},
    // A copy folder that exists but cannot be read is no missing copy to
    // skip: the run fails before the platform phase wipes anything.
    {.name = "ProjectCopiesNotADirectory",
     .args = {"restore"},
     .lastLine = "/backup/mnt/projects-pvc",
     .previous = {common},
     .copies = CopyFolder::notADirectory,
     .readsOnly = true},
    {.name = "ProjectCopiesRootOnlyAsOperator",
     .args = {"restore"},
     .lastLine = "/backup/mnt/projects-pvc",
     .user = test::operatorUser,
     .copies = CopyFolder::rootOnly,
     .readsOnly = true},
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
  // The run fails on its backup path, before anything else.
  EXPECT_EQ(lines.back().message,
            "cannot use the backup path " + (file / "backup").string() + ": not a directory")
      << result.out;
  EXPECT_EQ(result.out.find("Execute PVCs backup"), std::string::npos) << result.out;
  EXPECT_EQ(processesWith({platform.kubeconfig().string()}), std::vector<std::string>{});
}

// Starts `vrkctl RUN -p team-alpha` with the copy's exec held back by the
// simulator, and returns once the copy's kubectl runs: what the test does
// then falls in the middle of a copy.
std::unique_ptr<test::StartedCommand> startCopy(const Platform& platform, const std::string& run) {
  // Every exec session is held back: the pod's listing starts beside the
  // copy and may reach the simulator first, and a copy let through at once
  // may end before the test sees it.
  platform.sim().injectFault(
      {{"path", "/api/v1/namespaces/team-alpha/pods/transfer/exec"}, {"delayMs", 60000}, {"times", 0}});
  auto vrkctl = std::make_unique<test::StartedCommand>(
      platform.vrkctlArgv({run, "-p", "team-alpha", "--backup-path", platform.backupPath().string()}), "",
      platform.vrkctlEnvironment());
  const std::string kubeconfig = platform.kubeconfig().string();
  EXPECT_TRUE(test::eventually(
      "the copy's kubectl runs",
      [&] {
        return !processesWith({kubeconfig, "tar"}).empty();
      },
      std::chrono::seconds(120)));
  return vrkctl;
}

// Two runs on one backup path.
struct TwoRuns {
  std::string first;
  std::string second;
  // The backup path is mounted read-only: no lock file can be made there.
  bool readOnly = false;
};

void PrintTo(const TwoRuns& runs, std::ostream* out) {
  *out << runs.second << " while a " << runs.first << " runs"
       << (runs.readOnly ? " on a read-only path" : "");
}

// A second run on a backup path while a first one copies: it refuses at
// once, naming the first, before anything changes.
class SecondRun : public ::testing::TestWithParam<TwoRuns> {};

TEST_P(SecondRun, OnTheSameBackupPathRefusesAtOnceNamingTheFirst) {
  const auto& [first, second, readOnly] = GetParam();
  Platform platform;
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  std::optional<test::TestMount> view;
  if (readOnly) {
    view.emplace(test::TestMount::readOnly(backup));
    if (view->error() != 0)
      GTEST_SKIP() << "cannot mount the backup path read-only: " << std::strerror(view->error());
  }
  const auto vrkctl = startCopy(platform, first);
  // The copies in place; the first run's staging folder changes meanwhile.
  const auto copies = [&] {
    std::map<std::string, ClaimSnapshot> snapshots;
    for (const char* folder : {"mnt/vrk", "mnt/projects-pvc/team-alpha", "mnt/projects-pvc/team-beta"})
      snapshots[folder] = test::snapshotOf(backup / folder);
    return snapshots;
  };
  const auto previous = copies();
  const auto claims = platform.snapshots({mongo, betaFiles});
  const std::size_t requestsBefore = platform.sim().requests().size();

  const auto refused = platform.vrkctl({second, "--backup-path", backup.string()});

  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  const auto lines = logLines(refused.out);
  ASSERT_FALSE(lines.empty()) << refused.out << refused.err;
  const std::string named = "the backup path " + backup.string() + " is in use by another run: process " +
                            std::to_string(vrkctl->pid()) + ", started 20";
  EXPECT_TRUE(lines.back().message.starts_with(named)) << lines.back().message;
  // The first run's own exec sessions may reach the log meanwhile.
  auto changing = test::changingRequests(platform.sim(), requestsBefore);
  std::erase(changing, "GET /api/v1/namespaces/team-alpha/pods/transfer/exec");
  EXPECT_EQ(changing, std::vector<std::string>{});
  const auto after = copies();
  for (const auto& [folder, before] : previous) {
    EXPECT_EQ(firstDifference(before, after.at(folder)), std::nullopt) << folder;
  }
  for (const auto& [claim, before] : claims) {
    EXPECT_EQ(firstDifference(before, platform.snapshot(claim)), std::nullopt) << claim.name;
  }

  kill(vrkctl->pid(), SIGTERM);
  EXPECT_EQ(vrkctl->wait().exitCode, 1);
  EXPECT_EQ(processesWith({platform.kubeconfig().string()}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondRun,
                         ::testing::Values(TwoRuns{"backup", "restore"}, TwoRuns{"restore", "backup"},
                                           TwoRuns{"restore", "restore", true}),
                         [](const auto& info) {
                           return info.param.second + "WhileA" +
                                  (info.param.first == "backup" ? "Backup" : "Restore") + "Runs" +
                                  (info.param.readOnly ? "OnAReadOnlyPath" : "");
                         });

const std::map<int, std::string> signalNames = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// A signal while a copy runs: a terminal that closes (SIGHUP) or a quit
// key (SIGQUIT) as much as Ctrl-C or a stop, and for a user whose copy
// runs through sudo as much as for root.
class Interrupted : public ::testing::TestWithParam<std::tuple<std::string, int, std::string>> {};

TEST_P(Interrupted, ACopyEndsItsChildrenAndKeepsThePreviousBackup) {
  const auto& [run, sig, user] = GetParam();
  if (const std::string why = test::whyCannotRunAs(user); !why.empty()) GTEST_SKIP() << why;
  Platform platform(user);
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  const auto previous = backupSnapshot(backup);
  const std::string kubeconfig = platform.kubeconfig().string();

  const auto vrkctl = startCopy(platform, run);
  kill(vrkctl->pid(), sig);
  const auto result = vrkctl->wait();

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out << result.err;
  const std::string interrupted = "interrupted by " + signalNames.at(sig) + ", stopped: ";
  EXPECT_TRUE(lines.back().message.starts_with(interrupted)) << result.out;
  EXPECT_EQ(processesWith({kubeconfig}), std::vector<std::string>{}) << result.out << result.err;
  EXPECT_FALSE(fs::exists(backup / "mnt/projects-pvc/.team-alpha.staging"));
  // A restore reads the backup path; a backup replaces a copy only when
  // it is whole.
  EXPECT_EQ(firstDifference(previous, backupSnapshot(backup)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(std::string("backup"), std::string("restore")),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                                            ::testing::Values(test::testProcess, test::operatorUser)),
                         [](const auto& info) {
                           std::string sig = "Sig" + signalNames.at(std::get<1>(info.param)).substr(3);
                           std::transform(sig.begin() + 3, sig.end(), sig.begin() + 3, ::tolower);
                           const bool root = std::get<2>(info.param) == test::testProcess;
                           return std::get<0>(info.param) + sig + (root ? "" : "AsOperator");
                         });

// ---- One run per namespace ----

const std::string alphaLease = "/apis/coordination.k8s.io/v1/namespaces/team-alpha/leases";

// Waits until a run started after request index from has taken the lease
// of team-alpha and gone on to the namespace's claims.
::testing::AssertionResult holdsTeamAlpha(const Platform& platform, std::size_t from) {
  return test::eventually(
      "a run holds team-alpha",
      [&] {
        const auto requests = platform.sim().requests();
        bool leased = false;
        for (std::size_t i = from; i < requests.size(); ++i) {
          const std::string path = requests[i].value("path", "");
          if (requests[i].value("method", "") == "POST" && path == alphaLease &&
              requests[i].value("status", 0) == 201)
            leased = true;
          else if (leased && path.ends_with("/persistentvolumeclaims"))
            return true;
        }
        return false;
      },
      std::chrono::seconds(60));
}

std::unique_ptr<test::StartedCommand> startRun(const Platform& platform,
                                               const std::vector<std::string>& args) {
  return std::make_unique<test::StartedCommand>(platform.vrkctlArgv(args), "", platform.vrkctlEnvironment());
}

std::string inUseBy(pid_t pid) {
  return "the namespace team-alpha is in use by another run: process " + std::to_string(pid) + " on ";
}

// A restore drill from one backup path while the nightly backup to another
// starts: the backup, as an account of its own, refuses before it changes
// anything, naming the restore, which ends as it would have alone.
TEST(OneRunPerNamespace, RunFromAnotherBackupPathRefusesNamingTheFirstWhichEndsWhole) {
  Platform platform;
  const fs::path drill = platform.backupPath();
  writePreviousBackup(drill, {"team-alpha"});
  const json account = {{"apiVersion", "v1"},
                        {"kind", "ServiceAccount"},
                        {"metadata", {{"name", "nightly"}, {"namespace", common}}}};
  const json admin = {
      {"apiVersion", "rbac.authorization.k8s.io/v1"},
      {"kind", "ClusterRoleBinding"},
      {"metadata", {{"name", "nightly"}}},
      {"roleRef",
       {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "cluster-admin"}}},
      {"subjects", json::array({{{"kind", "ServiceAccount"}, {"name", "nightly"}, {"namespace", common}}})}};
  for (const json& manifest : {account, admin})
    ASSERT_EQ(platform.sim().kubectl({"create", "-f", "-"}, manifest.dump()).exitCode, 0) << manifest.dump();
  const fs::path nightly = platform.sim().serviceAccountKubeconfig(common, "nightly");
  const std::size_t from = platform.sim().requests().size();

  const auto restore = startRun(platform, {"restore", "-p", "team-alpha", "--backup-path", drill.string()});
  ASSERT_TRUE(holdsTeamAlpha(platform, from));
  const std::size_t second = platform.sim().requests().size();
  const pid_t first = restore->pid();
  const auto refused = platform.vrkctlWith(
      nightly, {"backup", "-p", "team-alpha", "--backup-path", (drill.parent_path() / "nightly").string()});

  EXPECT_EQ(refused.status, 1) << refused.out;
  const auto lines = logLines(refused.out);
  ASSERT_FALSE(lines.empty()) << refused.err;
  EXPECT_TRUE(lines.back().message.starts_with(inUseBy(first))) << lines.back().message;
  EXPECT_NE(lines.back().message.find(", started 20"), std::string::npos) << lines.back().message;
  EXPECT_EQ(test::changingRequests(platform.sim(), second, "system:serviceaccount:" + common + ":nightly"),
            std::vector<std::string>{});
  const auto restored = restore->wait();
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("Verified"), std::string::npos) << restored.out;
  EXPECT_EQ(readFile(platform.claimDir(alphaData) / "previous.txt").value_or(""),
            "from the previous backup of alpha-data\n");
  EXPECT_EQ(platform.sim().request("GET", alphaLease + "/vrkctl-run").status, 404) << "released at its end";
}

// A run killed with SIGKILL cannot release its lease: the next run is
// refused, naming it, until the lease's duration has passed since its last
// renewal (the test moves the renewal back instead of waiting), and then
// takes the lease over.
TEST(OneRunPerNamespace, RunKilledWithSigkillBlocksTheNextOnlyForTheLeasesDuration) {
  Platform platform;
  const auto backup = [&](const std::string& folder) {
    return std::vector<std::string>{"backup", "-p", "team-alpha", "--backup-path",
                                    (platform.backupPath() / folder).string()};
  };
  const std::size_t from = platform.sim().requests().size();
  const auto killed = startRun(platform, backup("killed"));
  ASSERT_TRUE(holdsTeamAlpha(platform, from));
  const pid_t pid = killed->pid();
  kill(pid, SIGKILL);
  EXPECT_EQ(killed->wait().exitCode, 128 + SIGKILL);

  const auto refused = platform.vrkctl(backup("next"));
  EXPECT_EQ(refused.status, 1) << refused.out;
  ASSERT_FALSE(logLines(refused.out).empty()) << refused.err;
  EXPECT_TRUE(logLines(refused.out).back().message.starts_with(inUseBy(pid))) << refused.out;

  auto lease = platform.sim().request("GET", alphaLease + "/vrkctl-run").bodyJson();
  ASSERT_TRUE(lease.is_object());
  lease["spec"]["renewTime"] = lease["spec"]["acquireTime"] = "2027-01-01T00:00:00.000000Z";
  ASSERT_EQ(platform.sim().request("PUT", alphaLease + "/vrkctl-run", lease.dump()).status, 200);
  const auto next = platform.vrkctl(backup("next"));
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("Taking over the lease of team-alpha from a run whose lease expired: process " +
                          std::to_string(pid)),
            std::string::npos)
      << next.out;
}

// A signal between the copies (here in the wait for the transfer pod) has
// its usual effect, once the run's leases are gone.
class SignalBetweenCopies : public ::testing::TestWithParam<int> {};

// Whether the run's main thread sleeps between two polls, as it mostly
// does between the copies. The signal waits for the release in the thread
// it interrupts: sent at any instant, it can find that thread inside the
// allocator, whose lock the releasing thread then waits for until the
// patience is over, and the lease stays until it expires (seen with the
// sanitizers' allocator, and left as a known limit).
bool sleepsBetweenPolls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  return static_cast<bool>(in >> call) && (call == SYS_clock_nanosleep || call == SYS_nanosleep);
}

TEST_P(SignalBetweenCopies, EndsTheRunAsUsualAfterReleasingItsLeases) {
  const int sig = GetParam();
  Platform platform;
  const std::size_t from = platform.sim().requests().size();
  const auto run =
      startRun(platform, {"backup", "-p", "team-alpha", "--backup-path", platform.backupPath().string()});
  ASSERT_TRUE(holdsTeamAlpha(platform, from));
  ASSERT_TRUE(
      test::eventually("the run sleeps between its polls", [&] { return sleepsBetweenPolls(run->pid()); }));
  kill(run->pid(), sig);
  const auto ended = run->wait();
  EXPECT_EQ(ended.exitCode, 128 + sig) << ended.out << ended.err;
  EXPECT_EQ(platform.sim().request("GET", alphaLease + "/vrkctl-run").status, 404);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalBetweenCopies, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) {
                           std::string name = signalNames.at(info.param).substr(3);
                           std::transform(name.begin() + 1, name.end(), name.begin() + 1, ::tolower);
                           return "Sig" + name;
                         });

// A sudo that would ask for a password, as vrk-asker runs it: without a
// terminal nobody can answer, and on a terminal nobody does. Either way a
// backup or a restore fails at once, before the cluster sees anything but
// reads (no claim wiped, no pod deleted, MongoDB not stopped), and ends on
// its own.
class SudoThatWouldAsk : public ::testing::TestWithParam<std::tuple<std::string, test::Terminal>> {};

TEST_P(SudoThatWouldAsk, FailsTheRunBeforeItChangesAnything) {
  const auto& [run, terminal] = GetParam();
  if (const std::string why = test::whyCannotRunAs(test::askingUser); !why.empty()) GTEST_SKIP() << why;
  Platform platform(test::askingUser);
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  const auto previous = backupSnapshot(backup);
  const auto claimsBefore = platform.snapshots(allClaims);
  const std::size_t requestsBefore = platform.sim().requests().size();

  const auto result = test::runInNewSession(platform.vrkctlArgv({run, "--backup-path", backup.string()}),
                                            platform.vrkctlEnvironment(), terminal, std::chrono::seconds(60));

  ASSERT_TRUE(result.ended) << "vrkctl still ran after 60 s\n" << result.out << result.err;
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out << result.err;
  EXPECT_NE(lines.back().message.find("without a password"), std::string::npos) << result.out;
  // On a terminal, sudo asked there once; without one, never.
  std::size_t prompts = 0;
  for (std::size_t at = 0; (at = result.out.find("password for vrk-asker", at)) != std::string::npos; ++at) {
    ++prompts;
  }
  EXPECT_EQ(prompts, terminal == test::Terminal::silent ? 1u : 0u) << result.out;
  EXPECT_EQ(result.err.find("password for"), std::string::npos) << result.err;
  EXPECT_EQ(test::changingRequests(platform.sim(), requestsBefore), std::vector<std::string>{});
  EXPECT_EQ(firstDifference(previous, backupSnapshot(backup)), std::nullopt);
  for (const auto& [claim, before] : claimsBefore) {
    EXPECT_EQ(firstDifference(before, platform.snapshot(claim)), std::nullopt)
        << claim.ns << "/" << claim.name << " changed";
  }
  EXPECT_EQ(processesWith({platform.kubeconfig().string()}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Terminals, SudoThatWouldAsk,
                         ::testing::Combine(::testing::Values(std::string("backup"), std::string("restore")),
                                            ::testing::Values(test::Terminal::none, test::Terminal::silent)),
                         [](const auto& info) {
                           const std::string run = std::get<0>(info.param) == "backup" ? "Backup" : "Restore";
                           return run + (std::get<1>(info.param) == test::Terminal::none ? "NoTerminal"
                                                                                         : "SilentTerminal");
                         });

// What says that the copy beside its place is the backup's.
enum class CutManifest {
  none,       // a backup path made before manifests: its copies are taken as they are
  replacing,  // the entry describes the copy being made, and this one among those it replaced
};

void PrintTo(CutManifest manifest, std::ostream* out) {
  *out << (manifest == CutManifest::none ? "no manifest" : "a manifest that lists it as replaced");
}

// The manifest a backup of team-alpha leaves when it is cut between the two
// renames of its swap, its entry made by a real backup of the namespace:
// the entry describes the new copy, whose folder is lost, and lists the
// copy that was in place among the previous ones. The copiedAt of each.
std::pair<std::string, std::string> writeCutManifest(const Platform& platform, const fs::path& backup) {
  const fs::path file = backup / "vrkctl-manifest.json";
  // A backup of one project adds its entry to the manifest that is there.
  writeFile(file,
            json{{"format", 1},
                 {"toolVersion", "0.1.0"},
                 {"run",
                  {{"kind", "full"}, {"started", "2026-12-17T20:00:00Z"}, {"ended", "2026-12-17T20:10:00Z"}}},
                 {"cluster", {{"server", ""}, {"context", ""}, {"identity", ""}}},
                 {"copies", json::array()}}
                .dump(2));
  const auto made = platform.vrkctl({"backup", "-p", "team-alpha", "--backup-path", backup.string()});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  json manifest = json::parse(readFile(file).value_or("{}"));
  std::pair<std::string, std::string> copiedAt;
  for (json& entry : manifest["copies"]) {
    if (entry["namespace"] != "team-alpha") continue;
    json earlier = entry;
    earlier.erase("phase");
    earlier.erase("namespace");
    entry["previous"] = json::array({earlier});
    entry["entries"] = entry["entries"].get<std::uint64_t>() + 1;
    entry["bytes"] = entry["bytes"].get<std::uint64_t>() + 100;
    entry["digest"] = std::string(64, 'f');
    entry["copiedAt"] = "2030-01-01T00:00:00Z";
    copiedAt = {earlier["copiedAt"].get<std::string>(), entry["copiedAt"].get<std::string>()};
  }
  EXPECT_NE(copiedAt.first, "") << manifest.dump(2);
  manifest["run"]["ended"] = "";
  writeFile(file, manifest.dump(2));
  return copiedAt;
}

// A backup cut between its two renames left the namespace's copy only
// beside its place, as .{namespace}.previous: a restore takes it from there
// and says so, on a backup path without a manifest as on one whose entry
// lists that copy as the one being replaced.
class CutBackup : public ::testing::TestWithParam<CutManifest> {};

TEST_P(CutBackup, ARestoreTakesTheCopyLeftBesideItsPlace) {
  Platform platform;
  const fs::path backup = platform.backupPath();
  const fs::path copies = backup / "mnt/projects-pvc";
  std::string said;  // the line that names the copy taken
  if (GetParam() == CutManifest::none) {
    writePreviousBackup(backup, {"team-alpha"});
    // A backup path made before manifests restores as before, saying so.
    said = "The backup path " + backup.string() +
           " holds no manifest (a copy made by hand, or by an earlier version of the tool): "
           "its copies are restored as they are";
  } else {
    const auto [earlier, cut] = writeCutManifest(platform, backup);
    said = "The copy of team-alpha is the one from " + earlier + ", which the backup of " + cut +
           " was replacing when it stopped";
    // What the restore must undo.
    for (const Claim& claim : {alphaData, alphaCache})
      writeFile(platform.claimDir(claim) / "after-the-backup.txt", "written after the backup\n");
  }
  fs::rename(copies / "team-alpha", copies / ".team-alpha.previous");
  std::map<std::string, ClaimSnapshot> copied;
  for (const Claim& claim : {alphaData, alphaCache}) {
    copied[claim.name] = test::snapshotOf(copies / ".team-alpha.previous" / claim.name);
  }

  const auto result = platform.vrkctl({"restore", "-p", "team-alpha", "--backup-path", backup.string()});

  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const Claim& claim : {alphaData, alphaCache}) {
    EXPECT_EQ(firstDifference(copied.at(claim.name), platform.snapshot(claim)), std::nullopt) << claim.name;
  }
  const auto lines = logLines(result.out);
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const test::LogLine& line) { return line.message == said; }))
      << said << "\n"
      << result.out;
  EXPECT_TRUE(std::ranges::any_of(lines, [](const test::LogLine& line) {
    return line.level == "INFO" && line.message.find(".team-alpha.previous") != std::string::npos;
  })) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Manifests, CutBackup, ::testing::Values(CutManifest::none, CutManifest::replacing),
                         [](const auto& info) {
                           return info.param == CutManifest::none ? "WithoutAManifest"
                                                                  : "WhoseManifestListsItAsReplaced";
                         });

// A backup path on a read-only file system (a mounted archive, a read-only
// snapshot) can hold no lock file: a restore from it runs as from any
// other, for root as for an operator whose copies go through sudo.
class ReadOnlyBackupPath : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadOnlyBackupPath, RestoresAsAnyOther) {
  const std::string& user = GetParam();
  if (const std::string why = test::whyCannotRunAs(user); !why.empty()) GTEST_SKIP() << why;
  Platform platform(user);
  const fs::path backup = platform.backupPath();
  writePreviousBackup(backup, {common, "team-alpha", "team-beta"});
  const auto view = test::TestMount::readOnly(backup);
  if (view.error() != 0)
    GTEST_SKIP() << "cannot mount the backup path read-only: " << std::strerror(view.error());
  const fs::path copies = backup / "mnt/projects-pvc/team-alpha";

  const auto result = platform.vrkctl({"restore", "-p", "team-alpha", "--backup-path", backup.string()});

  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const Claim& claim : {alphaData, alphaCache}) {
    EXPECT_EQ(firstDifference(test::snapshotOf(copies / claim.name), platform.snapshot(claim)), std::nullopt)
        << claim.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Users, ReadOnlyBackupPath, ::testing::Values(test::testProcess, test::operatorUser),
                         [](const auto& info) {
                           return info.param == test::testProcess ? "AsRoot" : "AsOperator";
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
  const auto previous = backupSnapshot(backup);
  const auto claimsBefore = platform.snapshots({mongo, betaFiles});
  const std::string kubeconfig = platform.kubeconfig().string();

  const auto vrkctl = startCopy(platform, run);
  platform.sim().kill();
  const auto result = vrkctl->wait();

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().message.find("-n team-alpha transfer -c main -- tar "), std::string::npos)
      << result.out;
  EXPECT_NE(lines.back().message.find(": exit status 1"), std::string::npos) << result.out;
  EXPECT_EQ(processesWith({kubeconfig}), std::vector<std::string>{});
  if (run == "backup") {
    EXPECT_EQ(firstDifference(previous, backupSnapshot(backup)), std::nullopt);
  }
  for (const auto& [claim, before] : claimsBefore) {
    EXPECT_EQ(firstDifference(before, platform.snapshot(claim)), std::nullopt)
        << claim.ns << "/" << claim.name << " changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ServerKilled, ::testing::Values(std::string("backup"), std::string("restore")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vrk::faults
