// What a restore may touch and who may read a backup, with the built binary
// against the simulator's sample platform, the real kubectl and tar: a
// restore wipes and refills exactly the claims it has copies of, refuses a
// copy it could not put back whole before anything is wiped, and stops at
// once when its wipe fails; the copies a backup brings are closed to every
// other user of the host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/claim_snapshot.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/vrkctl_platform.h"

namespace vrk::claims {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Claim;
using test::firstDifference;
using test::logLines;
using test::Platform;
using test::RunResult;
using test::writeFile;

const Claim alphaData{"team-alpha", "alpha-data"};
const Claim alphaCache{"team-alpha", "alpha-cache"};
const Claim alphaNew{"team-alpha", "alpha-new"};
const Claim betaFiles{"team-beta", "beta-files"};

fs::path copyOf(const Platform& platform, const Claim& claim) {
  return platform.backupPath() / "mnt/projects-pvc" / claim.ns / claim.name;
}

RunResult run(const Platform& platform, const std::string& subcommand, const std::string& ns) {
  return platform.vrkctl({subcommand, "-p", ns, "--backup-path", platform.backupPath().string()});
}

bool logged(const RunResult& result, const std::string& message) {
  return std::ranges::any_of(logLines(result.out),
                             [&](const test::LogLine& line) { return line.message == message; });
}

std::string lastMessage(const RunResult& result) {
  const auto lines = logLines(result.out);
  return lines.empty() ? "" : lines.back().message;
}

void createClaim(const Platform& platform, const Claim& claim) {
  const json pvc = {
      {"apiVersion", "v1"},
      {"kind", "PersistentVolumeClaim"},
      {"metadata", {{"name", claim.name}}},
      {"spec", {{"accessModes", {"ReadWriteOnce"}}, {"resources", {{"requests", {{"storage", "1Gi"}}}}}}}};
  const auto created = platform.sim().request(
      "POST", "/api/v1/namespaces/" + claim.ns + "/persistentvolumeclaims", pvc.dump());
  ASSERT_EQ(created.status, 201) << created.body;
}

void deleteClaim(const Platform& platform, const Claim& claim) {
  platform.sim().request("DELETE",
                         "/api/v1/namespaces/" + claim.ns + "/persistentvolumeclaims/" + claim.name);
  ASSERT_TRUE(
      test::eventually("the claim is gone", [&] { return !platform.claimExists(claim.ns, claim.name); }));
}

// ---- A restore refills the claims it has copies of, and only those ----

class ChangedClaims : public ::testing::TestWithParam<std::string> {};

TEST_P(ChangedClaims, AClaimAddedSinceTheBackupKeepsItsFilesAndACopyWithoutItsClaimGoesNowhere) {
  if (const std::string why = test::whyCannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  Platform platform(GetParam());
  const RunResult backup = run(platform, "backup", "team-alpha");
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  const auto backedUp = test::snapshotOf(copyOf(platform, alphaData));

  createClaim(platform, alphaNew);
  writeFile(platform.claimDir(alphaNew) / "made-after-the-backup.txt", "must survive the restore\n");
  writeFile(platform.claimDir(alphaNew) / ".hidden", "this too\n");
  deleteClaim(platform, alphaCache);
  writeFile(platform.claimDir(alphaData) / "changed-after-the-backup.txt", "goes with the restore\n");
  const auto added = platform.snapshot(alphaNew);

  const RunResult restore = run(platform, "restore", "team-alpha");

  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_EQ(firstDifference(added, platform.snapshot(alphaNew)), std::nullopt)
      << "the claim without a copy changed";
  EXPECT_EQ(firstDifference(backedUp, platform.snapshot(alphaData)), std::nullopt);
  const std::string copies = (platform.backupPath() / "mnt/projects-pvc/team-alpha").string();
  EXPECT_TRUE(
      logged(restore, "PVC alpha-new of team-alpha has no copy in " + copies + ": it is left as it is"))
      << restore.out;
  EXPECT_TRUE(logged(restore, "The copy of team-alpha holds " + copies +
                                  "/alpha-cache, which is not a PVC of team-alpha now: it is not restored"))
      << restore.out;
  // Only the claim refilled is counted and mounted.
  EXPECT_TRUE(logged(restore, "PVCs found for team-alpha : alpha-data")) << restore.out;
}

INSTANTIATE_TEST_SUITE_P(AsRoot, ChangedClaims, ::testing::Values(test::testProcess));
INSTANTIATE_TEST_SUITE_P(AsOperator, ChangedClaims, ::testing::Values(test::operatorUser));

// One file of the backup path in the copies of two claims (a store
// deduplicated with a hard-link tool after the backup): the pod cannot link
// across two volumes, so the restore refuses it, naming both files, before
// any change to the cluster.
class LinksAcrossClaims : public ::testing::TestWithParam<std::string> {};

TEST_P(LinksAcrossClaims, AreRefusedBeforeAnythingIsWipedNamingTheFiles) {
  if (const std::string why = test::whyCannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  Platform platform(GetParam());
  for (const Claim& claim : {alphaData, alphaCache}) {
    const fs::path file = platform.claimDir(claim) / "same.bin";
    writeFile(file, "identical content, mode, owner and time\n");
    fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1700000000)));
  }
  ASSERT_EQ(run(platform, "backup", "team-alpha").status, 0);
  const fs::path kept = copyOf(platform, alphaData) / "same.bin";
  const fs::path linked = copyOf(platform, alphaCache) / "same.bin";
  fs::remove(linked);
  fs::create_hard_link(kept, linked);
  const auto claimsBefore = platform.snapshots({alphaData, alphaCache});
  const std::size_t requestsBefore = platform.sim().requests().size();

  const RunResult restore = run(platform, "restore", "team-alpha");

  EXPECT_EQ(restore.status, 1) << restore.out << restore.err;
  const std::string last = lastMessage(restore);
  for (const fs::path& named : {kept, linked})
    EXPECT_NE(last.find(std::string("\"").append(named.string()).append("\"")), std::string::npos) << last;
  EXPECT_NE(last.find("are hard links to one file in the copies of two PVCs"), std::string::npos) << last;
  EXPECT_EQ(test::changingRequests(platform.sim(), requestsBefore), std::vector<std::string>{});
  for (const auto& [claim, before] : claimsBefore)
    EXPECT_EQ(firstDifference(before, platform.snapshot(claim)), std::nullopt) << claim.name;
}

INSTANTIATE_TEST_SUITE_P(AsRoot, LinksAcrossClaims, ::testing::Values(test::testProcess));
INSTANTIATE_TEST_SUITE_P(AsOperator, LinksAcrossClaims, ::testing::Values(test::operatorUser));

// ---- The wipe ----

// A file the wipe cannot remove (immutable): the transfer pod's init
// container fails, and the restore ends at the next poll with its message
// and the claims it may have emptied, instead of waiting for a pod that
// will never start.
TEST(Wipe, ThatFailsEndsTheRestoreAtOnceWithItsMessage) {
  Platform platform;
  ASSERT_EQ(run(platform, "backup", "team-alpha").status, 0);
  const fs::path locked = platform.claimDir(alphaCache) / "immutable.bin";
  writeFile(locked, "cannot be removed\n");
  if (test::runProgram("/bin/sh", {"-c", "chattr +i \"$0\" 2>/dev/null", locked.string()}).exitStatus != 0)
    GTEST_SKIP() << "chattr +i does not work on this file system";

  const RunResult restore = run(platform, "restore", "team-alpha");
  test::runProgram("/bin/sh", {"-c", "chattr -i \"$0\"", locked.string()});

  EXPECT_EQ(restore.status, 1) << restore.out << restore.err;
  const std::string last = lastMessage(restore);
  EXPECT_NE(last.find("may already have emptied PVCs alpha-cache, alpha-data"), std::string::npos) << last;
  EXPECT_NE(last.find("init container rm-volumes of pod transfer ended with exit code 1"), std::string::npos)
      << last;
  EXPECT_NE(last.find("the wipe left entries it could not remove: mnt/projects-pvc/team-alpha/alpha-cache/"
                      "immutable.bin"),
            std::string::npos)
      << last;
}

// More entries at a claim's top than an argument list can hold: the wipe
// takes them all, and both copies carry them.
TEST(Wipe, EmptiesAClaimOfAHundredThousandTopLevelEntries) {
  Platform platform;
  const fs::path claim = platform.claimDir(betaFiles);
  for (int i = 0; i < 100000; ++i) writeFile(claim / ("entry-" + std::to_string(i)), "");
  ASSERT_EQ(run(platform, "backup", "team-beta").status, 0);
  const auto backedUp = platform.snapshot(betaFiles);
  writeFile(claim / "added-after-the-backup", "wiped by the restore\n");

  const RunResult restore = run(platform, "restore", "team-beta");

  ASSERT_EQ(restore.status, 0) << lastMessage(restore) << restore.err;
  EXPECT_EQ(firstDifference(backedUp, platform.snapshot(betaFiles)), std::nullopt);
}

// ---- Closed to other users ----

// Runs line as the user nobody, who has no right of its own on the backup.
test::ProgramResult asNobody(const std::string& line, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", line, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runProgram("/usr/bin/setpriv", argv);
}

class ClosedBackup : public ::testing::TestWithParam<std::string> {};

// A tenant's setuid-root program and private data in a claim: once backed
// up, no other local user can list the copies, read a copied file or run a
// copied program, whatever mode the backup path's root had before; the
// operator's next restore still works.
TEST_P(ClosedBackup, NoOtherUserListsReadsOrRunsTheCopies) {
  if (const std::string why = test::whyCannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can switch to nobody";
  Platform platform(GetParam());
  const fs::path data = platform.claimDir(alphaData);
  fs::create_directories(data / "bin");
  fs::copy_file("/usr/bin/id", data / "bin/id");
  ASSERT_EQ(::chmod((data / "bin/id").c_str(), 04755), 0);
  writeFile(data / "tenant-secret.txt", "only the tenant reads this\n");
  // An existing root that everyone may enter, as an earlier version left it.
  const fs::path backup = platform.backupPath();
  fs::create_directories(backup);
  fs::permissions(backup, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(backup.parent_path(), fs::perms::others_exec, fs::perm_options::add);

  const RunResult result = run(platform, "backup", "team-alpha");
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  struct stat root {};
  ASSERT_EQ(::stat(backup.c_str(), &root), 0);
  EXPECT_EQ(root.st_mode & 077, 0u) << std::oct << root.st_mode;
  const fs::path copy = copyOf(platform, alphaData);
  ASSERT_TRUE(fs::exists(copy / "bin/id"));
  for (const fs::path& made : {backup / "mnt", backup / "mnt/projects-pvc"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 077, 0u) << made << " " << std::oct << info.st_mode;
  }
  // nobody reaches the root, and no further.
  EXPECT_EQ(asNobody("test -e \"$1\"", {backup.string()}).exitStatus, 0) << "the test cannot show anything";
  const struct {
    const char* what;
    std::string line;
    std::string path;
  } attempts[] = {
      {"list the backup path", "ls \"$1\"", backup.string()},
      {"list the copies", "ls \"$1\"", (backup / "mnt/projects-pvc/team-alpha").string()},
      {"read a copied file", "cat \"$1\"", (copy / "tenant-secret.txt").string()},
      {"run a copied setuid program", "\"$1\" -u", (copy / "bin/id").string()},
  };
  for (const auto& attempt : attempts) {
    const auto tried = asNobody(attempt.line, {attempt.path});
    EXPECT_NE(tried.exitStatus, 0) << attempt.what << ": " << tried.out;
  }

  const RunResult restore = run(platform, "restore", "team-alpha");
  EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
}

INSTANTIATE_TEST_SUITE_P(AsRoot, ClosedBackup, ::testing::Values(test::testProcess));
INSTANTIATE_TEST_SUITE_P(AsOperator, ClosedBackup, ::testing::Values(test::operatorUser));

}  // namespace
}  // namespace vrk::claims
