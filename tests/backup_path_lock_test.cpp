// The lock of a backup path: which object every run on it takes, on a file
// system that can be written and on one mounted read-only (a mounted
// archive, a read-only snapshot), and the refusal of a second run while the
// first holds it.
#include "volume/backup_path_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/process_runner.h"
#include "support/connection_support.h"
#include "support/temp_dir.h"
#include "support/test_mount.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;
using host::FileLock;

struct LockCase {
  std::string name;
  bool readOnly = false;        // the backup path is mounted read-only
  bool lockFileBefore = false;  // it holds .vrkctl.lock before the run
  bool folderLocked = false;    // what the run holds: the folder, else the lock file
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class BackupPathLock : public ::testing::TestWithParam<LockCase> {
 protected:
  HostTools tools{host::NewProcessRunner(), {.elevation = host::Elevation::none, .kubeconfig = ""}};
  logger::Logger logger = std::make_shared<test::CapturingLogger>();
  test::TempDir root;
};

// Whether another taker finds the object held.
bool held(const std::string& path, FileLock::Target target) {
  auto taken = FileLock::take(path, target);
  EXPECT_TRUE(taken) << path << ": " << taken.error().message();
  return taken && std::holds_alternative<FileLock::Busy>(*taken);
}

TEST_P(BackupPathLock, EveryRunTakesTheSameObjectAndASecondIsRefusedNamingTheFirst) {
  const LockCase& c = GetParam();
  const fs::path backup = root.path() / "backup";
  const std::string lockFile = backup / ".vrkctl.lock";
  fs::create_directory(backup);
  std::ofstream(backup / "copy.txt") << "a copy\n";
  if (c.lockFileBefore) std::ofstream(lockFile).close();
  std::optional<test::TestMount> mount;
  if (c.readOnly) {
    mount.emplace(test::TestMount::readOnly(backup));
    if (mount->error() != 0)
      GTEST_SKIP() << "cannot mount the backup path read-only: " << std::strerror(mount->error());
  }

  auto first = lockBackupPath(backup, MissingPath::skip, tools, logger);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);

  // flock belongs to the open file, so a second run in this process stands
  // for a second process.
  auto second = lockBackupPath(backup, MissingPath::skip, tools, logger);
  ASSERT_FALSE(second);
  const std::string inUse = "the backup path " + backup.string() + " is in use by another run: process " +
                            std::to_string(::getpid()) + ", started 20";
  EXPECT_TRUE(second.error().message().starts_with(inUse)) << second.error().message();
  EXPECT_EQ(held(backup, FileLock::Target::directory), c.folderLocked);
  ASSERT_EQ(fs::exists(lockFile), !c.folderLocked);
  if (!c.folderLocked) {
    EXPECT_TRUE(held(lockFile, FileLock::Target::file));
  }

  first->reset();  // the first run ends
  auto third = lockBackupPath(backup, MissingPath::skip, tools, logger);
  EXPECT_TRUE(third && *third) << (third ? "no lock" : third.error().message());
}

const LockCase lockCases[] = {
    {.name = "WritableMakesTheLockFile"},
    {.name = "WritableWithALockFile", .lockFileBefore = true},
    {.name = "ReadOnlyWithALockFile", .readOnly = true, .lockFileBefore = true},
    {.name = "ReadOnlyWithoutALockFileLocksTheFolder", .readOnly = true, .folderLocked = true},
};

INSTANTIATE_TEST_SUITE_P(BackupPaths, BackupPathLock, ::testing::ValuesIn(lockCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vrk::volume
