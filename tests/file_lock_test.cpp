// The lock that keeps a second run off a backup path, and how the holder is
// named.
#include "host/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace vrk::host {
namespace {

using test::TempDir;

TEST(FileLock, ASecondTakerIsToldWhoHoldsItUntilTheFirstGoes) {
  TempDir dir;
  const std::string path = dir / "lock";
  std::ofstream(path).close();
  auto first = FileLock::take(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<FileLock>(*first));

  // flock belongs to the open file, so a second open in this process
  // stands for a second run.
  auto second = FileLock::take(path);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(std::holds_alternative<FileLock::Busy>(*second));
  const auto& busy = std::get<FileLock::Busy>(*second);
  ASSERT_TRUE(busy.holder) << "/proc/locks names this process";
  EXPECT_EQ(busy.holder->pid, ::getpid());
  EXPECT_EQ(busy.holder->started.size(), std::string("2026-12-17T20:55:03Z").size()) << busy.holder->started;

  *first = std::variant<FileLock, FileLock::Busy>(FileLock::Busy{});  // the first run ends
  auto third = FileLock::take(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<FileLock>(*third));
}

// A backup path on a read-only file system without a lock file is locked
// through its folder: flock works on a directory opened for reading, the
// holder is found as for a file, and a link to the folder leads to the same
// lock.
TEST(FileLock, ADirectoryIsLockedAsAFileIsThroughAnyPathToIt) {
  TempDir dir;
  const std::string folder = dir / "backup";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory_symlink(folder, dir / "link");
  auto first = FileLock::take(folder, FileLock::Target::directory);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<FileLock>(*first));

  for (const std::string& path : {folder, dir / "link"}) {
    auto second = FileLock::take(path, FileLock::Target::directory);
    ASSERT_TRUE(second) << path << ": " << second.error().message();
    ASSERT_TRUE(std::holds_alternative<FileLock::Busy>(*second)) << path;
    const auto& busy = std::get<FileLock::Busy>(*second);
    ASSERT_TRUE(busy.holder) << path << ": /proc/locks names this process for a directory too";
    EXPECT_EQ(busy.holder->pid, ::getpid());
    EXPECT_FALSE(busy.holder->started.empty());
  }

  *first = std::variant<FileLock, FileLock::Busy>(FileLock::Busy{});
  auto third = FileLock::take(dir / "link", FileLock::Target::directory);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<FileLock>(*third));
}

TEST(FileLock, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
  TempDir dir;
  auto missing = FileLock::take(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(dir / "none"), std::string::npos);
}

TEST(FileLock, TheHolderIsReadFromTheKernelsTable) {
  TempDir proc;
  std::filesystem::create_directory(proc / "4242");
  std::ofstream(proc / "stat") << "cpu  1 2 3\nbtime 1766000000\nprocesses 9\n";
  // Field 22 (start time) is 500 ticks after boot; the name holds a blank
  // and a parenthesis.
  std::ofstream(proc / "4242/stat") << "4242 (vrk ctl) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 "
                                    << 5 * ::sysconf(_SC_CLK_TCK) << " 1000 10\n";
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 77 08:01:99 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 5000 fd:01:1234 0 EOF\n";
  const auto holder = lockHolder(locks, makedev(0xfd, 1), 1234, proc.path().string());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, 4242);
  EXPECT_EQ(holder->started, "2025-12-17T19:33:25Z");

  EXPECT_FALSE(lockHolder(locks, makedev(8, 1), 99, proc.path().string())) << "a POSIX lock is no run's";
  EXPECT_FALSE(lockHolder(locks, makedev(0xfd, 1), 1235, proc.path().string()));
  EXPECT_FALSE(lockHolder("1: FLOCK  ADVISORY  WRITE 0 fd:01:1234 0 EOF\n", makedev(0xfd, 1), 1234))
      << "a holder in another pid namespace shows as 0";
  const auto unknownStart = lockHolder(locks, makedev(0xfd, 1), 1234, (proc / "elsewhere"));
  ASSERT_TRUE(unknownStart);
  EXPECT_EQ(unknownStart->started, "");
}

}  // namespace
}  // namespace vrk::host
