// The transfer pod's manifest, built without a cluster.
#include "volume/transfer_pod_manifest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/shell_quote.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json mount(const std::string& claim, const std::string& path) {
  return {{"name", claim}, {"mountPath", path}, {"readOnly", false}};
}

// The claim's name is also the volume's name, and that is what ties an entry of "volumes" to the
// mount() entry with the same "name".
json volume(const std::string& claim) {
  return {{"name", claim}, {"persistentVolumeClaim", {{"claimName", claim}, {"readOnly", false}}}};
}

TEST(TransferPodManifest, TwoClaimsWithTheWipeContainer) {
  const auto manifest = transferPodManifest("transfer", "team-a", "projects-pvc", {"a", "b"}, Wipe::yes);
  const json mounts = {mount("a", "mnt/projects-pvc/team-a/a"), mount("b", "mnt/projects-pvc/team-a/b")};
  const json expected = {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata", {{"name", "transfer"}, {"namespace", "team-a"}}},
      {"spec",
       {{"restartPolicy", "Never"},
        {"volumes", {volume("a"), volume("b")}},
        {"containers",
         {{{"name", "main"},
           {"image", "secoresearch/rsync:ubuntu"},
           {"args", {"sleep", "100000"}},
           {"resources",
            {{"limits", {{"cpu", "500m"}, {"memory", "2Gi"}}},
             {"requests", {{"cpu", "250m"}, {"memory", "1Gi"}}}}},
           {"volumeMounts", mounts},
           {"securityContext", {{"runAsUser", 0}}},
           {"imagePullPolicy", "IfNotPresent"}}}},
        {"initContainers",
         {{{"name", "rm-volumes"},
           {"image", "busybox:latest"},
           {"command",
            {"/bin/sh", "-c",
             "find mnt/projects-pvc/team-a/a mnt/projects-pvc/team-a/b -mindepth 1 -delete; "
             "left=$(find mnt/projects-pvc/team-a/a mnt/projects-pvc/team-a/b -mindepth 1 -maxdepth 1 | head "
             "-n "
             "3); [ -z \"$left\" ] || { echo \"the wipe left entries it could not remove:\" $left >&2; exit "
             "1; }"}},
           {"volumeMounts", mounts},
           {"securityContext", {{"runAsUser", 0}}},
           {"imagePullPolicy", "IfNotPresent"},
           {"terminationMessagePolicy", "FallbackToLogsOnError"}}}}}}};
  EXPECT_EQ(manifest.pod, expected) << manifest.pod.dump(2);
  EXPECT_EQ(manifest.mountPaths,
            (std::vector<std::string>{"mnt/projects-pvc/team-a/a", "mnt/projects-pvc/team-a/b"}));
}

TEST(TransferPodManifest, NoInitContainerWithoutWipeOrWithoutClaims) {
  const auto plain = transferPodManifest("transfer", "dravix-common", "vrk", {"vrk-backup"}, Wipe::no);
  EXPECT_FALSE(plain.pod["spec"].contains("initContainers"));
  EXPECT_EQ(plain.mountPaths, std::vector<std::string>{"mnt/vrk/dravix-common/vrk-backup"});

  // Without claims there is nothing to wipe, so Wipe::yes adds no init container either. The
  // volume lists must still be there as empty arrays; a null would not compare equal to
  // json::array().
  const auto empty = transferPodManifest("transfer", "team-a", "projects-pvc", {}, Wipe::yes);
  EXPECT_FALSE(empty.pod["spec"].contains("initContainers"));
  EXPECT_EQ(empty.pod["spec"]["volumes"], json::array());
  EXPECT_EQ(empty.pod["spec"]["containers"][0]["volumeMounts"], json::array());
  EXPECT_TRUE(empty.mountPaths.empty());
  EXPECT_EQ(rmInitContainers(json::array(), {}), json::array());
}

// The wipe line run for real, as the wipe container runs it: from the
// folder that holds the mounts.
struct Wiped {
  int status = -1;
  std::string err;
};

Wiped runWipe(const fs::path& root, const std::vector<std::string>& paths) {
  const std::string line = "cd " + host::shellQuote(root.string()) + " && { " + wipeLine(paths) + "; }";
  const auto ran = test::runProgram("/bin/sh", {"-c", line});
  return {ran.exitStatus, ran.err};
}

void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

// Whether chattr could set or clear the attribute (it needs root and a file
// system that has it).
bool chattr(const std::string& change, const fs::path& file) {
  return test::runProgram("/bin/sh", {"-c", "chattr \"$0\" \"$1\" 2>/dev/null", change, file.string()})
             .exitStatus == 0;
}

bool isEmpty(const fs::path& dir) {
  return fs::is_directory(dir) && fs::directory_iterator(dir) == fs::directory_iterator();
}

// The wipe must empty a claim completely: hidden entries too, or a
// restore would merge into them; any number of entries, which a shell
// pattern's argument list cannot pass; names of every kind.
TEST(TransferPodWipe, EmptiesEveryClaimWhateverItHolds) {
  test::TempDir dir;
  const fs::path a = dir.path() / "mnt/odd path/a";
  const fs::path b = dir.path() / "mnt/odd path/b";
  fs::create_directories(a / "nested/deeper");
  fs::create_directories(b / ".hidden-dir");
  for (const char* name :
       {".profile", "..two-dots", "-starts-with-dash", "new\nline", "*", "nested/deeper/f"})
    touch(a / name);
  fs::create_symlink("/", a / "link-to-root");
  fs::create_symlink("nested", b / "link-to-dir");
  // More top-level entries than an argument list can hold (ARG_MAX).
  for (int i = 0; i < 70000; ++i) touch(b / ("file-with-a-long-name-to-fill-the-list-" + std::to_string(i)));

  const Wiped wiped = runWipe(dir.path(), {"mnt/odd path/a", "mnt/odd path/b"});
  EXPECT_EQ(wiped.status, 0) << wiped.err;
  EXPECT_TRUE(isEmpty(a));
  EXPECT_TRUE(isEmpty(b));
  EXPECT_TRUE(fs::exists("/bin/sh"));  // the link was removed, not followed
}

TEST(TransferPodWipe, AlreadyEmptyClaimsAreWipedWithoutError) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "mnt/a");
  const Wiped wiped = runWipe(dir.path(), {"mnt/a"});
  EXPECT_EQ(wiped.status, 0) << wiped.err;
  EXPECT_TRUE(isEmpty(dir.path() / "mnt/a"));
}

// An entry that cannot be removed fails the wipe, naming it, so that the
// pod stops before its main container starts. Root removes anything but
// an immutable file, which needs a file system that has the attribute.
TEST(TransferPodWipe, AnEntryLeftFailsTheWipeNamingIt) {
  test::TempDir dir;
  const fs::path claim = dir.path() / "mnt/a";
  fs::create_directories(claim / "locked");
  touch(claim / "locked/kept");
  touch(claim / "gone");
  const bool immutable = ::geteuid() == 0 && chattr("+i", claim / "locked/kept");
  if (!immutable && ::geteuid() != 0)
    fs::permissions(claim / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (!immutable && ::geteuid() == 0)
    GTEST_SKIP() << "chattr +i does not work here, and root removes anything else";

  const Wiped wiped = runWipe(dir.path(), {"mnt/a"});
  if (immutable) chattr("-i", claim / "locked/kept");
  fs::permissions(claim / "locked", fs::perms::owner_all);
  EXPECT_EQ(wiped.status, 1);
  EXPECT_NE(wiped.err.find("the wipe left entries it could not remove: mnt/a/locked"), std::string::npos)
      << wiped.err;
  EXPECT_FALSE(fs::exists(claim / "gone"));
}
}  // namespace
}  // namespace vrk::volume
