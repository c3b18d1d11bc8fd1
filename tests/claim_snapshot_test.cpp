// The tests' own account of a tree must see every change a bad copy can
// make, and nothing a good copy may differ in (where a file keeps its
// holes, what the disk allocates).
#include "support/claim_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

// Truncates an existing file in place, so its inode, mode, owner and extended attributes stay and
// only content, size and times change; the content case below relies on that.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// size bytes holding data at offset: written whole, or as a hole around it.
void putSparse(const fs::path& path, off_t size, off_t offset, const std::string& data, bool holes) {
  // The ASSERTs need this helper's void return type and leave only the helper, so the calling test
  // runs on after a failure here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (holes) {
    // Growing an empty file this way writes no data: the whole length reads as zeros, and where
    // the file system supports holes, only the blocks around the later pwrite are allocated.
    ASSERT_EQ(::ftruncate(fd, size), 0);
  } else {
    // The same zeros written out for real, so both kinds of file read alike and differ only in
    // what they occupy on disk.
    const std::string zeros(static_cast<std::size_t>(size), '\0');
    ASSERT_EQ(::write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
  }
  // pwrite brings its own offset, so it does not matter that the file position is 0 after
  // ftruncate but at the end after write.
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// A failed snapshot is recorded as a non-fatal failure and replaced by an empty one, so callers
// can use the result without a check.
ClaimSnapshot take(const fs::path& root) {
  auto taken = snapshotTree(root);
  EXPECT_TRUE(taken) << (taken ? "" : taken.error().message());
  return taken ? *taken : ClaimSnapshot{};
}

// A small tree with one entry of every kind a claim holds.
void makeTree(const fs::path& root) {
  put(root / "docs/readme.md", "# readme\n");
  // These are 8 bytes, the number the size case expects; the content case rewrites them with 8
  // different ones.
  put(root / "docs/other.md", "# other\n");
  ::chmod((root / "docs").c_str(), 0755);
  ::chown((root / "docs/readme.md").c_str(), 1000, 1001);
  fs::create_symlink("docs/readme.md", root / "latest");
  ::mkfifo((root / "pipe").c_str(), 0640);
  put(root / "linked-a", "one inode\n");
  fs::create_hard_link(root / "linked-a", root / "linked-b");
  // A line break and a byte that is not valid UTF-8: a difference has to name this entry escaped,
  // on one line.
  put(root / std::string("odd\nname\xff"), "odd\n");
  ::setxattr((root / "docs/readme.md").c_str(), "user.kept", "x", 1, 0);
}

TEST(ClaimSnapshot, SeesEveryChangeABadCopyCanMakeAndNamesIt) {
  // makeTree also needs root, to give docs/readme.md the owner 1000 that the owner case expects to
  // find.
  if (::geteuid() != 0) GTEST_SKIP() << "the cases change owners, which takes root";
  const auto setMtime = [](const fs::path& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  // difference holds only the start of the expected text. The mtime cases stop after the word
  // mtime because the earlier time is that of the test run.
  const struct {
    const char* change;
    std::function<void(const fs::path&)> apply;
    std::string difference;
  } cases[] = {
      {"mode", [](const fs::path& r) { ::chmod((r / "docs").c_str(), 0700); },
       "\"docs\": mode 0755 expected, 0700 found"},
      {"owner", [](const fs::path& r) { ::chown((r / "docs/readme.md").c_str(), 0, 1001); },
       "\"docs/readme.md\": owner 1000 expected, 0 found"},
      {"group", [](const fs::path& r) { ::lchown((r / "latest").c_str(), -1, 7); },
       "\"latest\": group 0 expected, 7 found"},
      {"content of the same size",
       [](const fs::path& r) {
         // Rewriting moves the mtime, so it is put back: with size and mtime unchanged, only the
         // content can give the change away.
         const auto before = fs::last_write_time(r / "docs/other.md");
         put(r / "docs/other.md", "# OTHER\n");
         fs::last_write_time(r / "docs/other.md", before);
       },
       "\"docs/other.md\": content differs"},
      {"size", [](const fs::path& r) { fs::resize_file(r / "docs/other.md", 3); },
       "\"docs/other.md\": size 8 expected, 3 found"},
      {"mtime", [&](const fs::path& r) { setMtime(r / "docs/other.md"); }, "\"docs/other.md\": mtime "},
      {"the nanoseconds of the mtime",
       [](const fs::path& r) {
         // Both files get the new time, and the expected text names docs/other.md, which sorts
         // before docs/readme.md.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 1}};
         ::utimensat(AT_FDCWD, (r / "docs/readme.md").c_str(), times, 0);
         ::utimensat(AT_FDCWD, (r / "docs/other.md").c_str(), times, 0);
       },
       "\"docs/other.md\": mtime "},
      {"an extended attribute",
       [](const fs::path& r) { ::setxattr((r / "docs").c_str(), "user.tag", "v", 1, 0); },
       "\"docs\": attributes {} expected, {user.tag=\"v\"} found"},
      {"an extended attribute lost",
       [](const fs::path& r) { ::removexattr((r / "docs/readme.md").c_str(), "user.kept"); },
       "\"docs/readme.md\": attributes {user.kept=\"x\"} expected, {} found"},
      {"link target",
       [](const fs::path& r) {
         // A symlink's target cannot be edited in place, so the link is removed and made again
         // under the same name.
         fs::remove(r / "latest");
         fs::create_symlink("docs/other.md", r / "latest");
       },
       "\"latest\": link target \"docs/readme.md\" expected, \"docs/other.md\" found"},
      {"type",
       [](const fs::path& r) {
         // The regular file takes the pipe's name and, through the chmod below, its mode 0640, so
         // the mode does not differ along with the type.
         fs::remove(r / "pipe");
         put(r / "pipe", "");
         ::chmod((r / "pipe").c_str(), 0640);
       },
       "\"pipe\": type p expected, f found"},
      {"a missing entry", [](const fs::path& r) { fs::remove(r / std::string("odd\nname\xff")); },
       "\"odd\\nname\\xff\": missing"},
      {"an added entry", [](const fs::path& r) { put(r / "docs/new.md", ""); },
       "\"docs/new.md\": not expected"},
      {"a hard link made a copy",
       [](const fs::path& r) {
         // The copy has the same content, mode and mtime as linked-a, so linked-b looks right on
         // its own. What is lost is that two names share one inode, which is why the expected text
         // shows a group of two names against none.
         fs::remove(r / "linked-b");
         fs::copy_file(r / "linked-a", r / "linked-b");
         fs::last_write_time(r / "linked-b", fs::last_write_time(r / "linked-a"));
       },
       "hard links {(\"linked-a\" \"linked-b\")} expected, {} found"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh tree, so its change is the only one and cannot hide behind that of an
    // earlier case.
    TempDir dir;
    const fs::path root = dir.path() / "claim";
    makeTree(root);
    const ClaimSnapshot before = take(root);
    c.apply(root);
    // The expected snapshot goes first: the messages call its values expected and those of the
    // second found.
    const auto difference = firstDifference(before, take(root));
    ASSERT_TRUE(difference) << c.change;
    EXPECT_TRUE(difference->starts_with(c.difference)) << c.change << ": " << *difference;
  }
}

TEST(ClaimSnapshot, AFileAndItsSparseCopyAreEqualAndDataMovedInIsNot) {
  TempDir dir;
  constexpr off_t size = 8 << 20;
  putSparse(dir.path() / "dense", size, 3 << 20, "hello", false);
  putSparse(dir.path() / "sparse", size, 3 << 20, "hello", true);
  // Same size and same data, one byte further on: a digest of the data alone, without its
  // position, would miss this.
  putSparse(dir.path() / "moved", size, (3 << 20) + 1, "hello", true);
  const ClaimSnapshot snapshot = take(dir.path());
  const auto dense = snapshot.find("dense");
  const auto sparse = snapshot.find("sparse");
  const auto moved = snapshot.find("moved");
  ASSERT_TRUE(dense && sparse && moved);
  EXPECT_EQ(dense->digest, sparse->digest);
  EXPECT_NE(sparse->digest, moved->digest);
  // Shows that the disk really kept the holes; otherwise the equal digests above would only
  // compare two dense files.
  EXPECT_GT(dense->allocated, sparse->allocated);
}

TEST(ClaimSnapshot, WithoutSocketsKeepsTheRestAndAnAbsentFolderIsEmpty) {
  TempDir dir;
  makeTree(dir.path() / "claim");
  ClaimSnapshot snapshot = take(dir.path() / "claim");
  // Indexing inserts the entry, so a socket appears in the snapshot without one being made on
  // disk.
  snapshot.entries["socket"].type = 's';
  const ClaimSnapshot kept = snapshot.without('s');
  EXPECT_EQ(kept.find("socket"), nullptr);
  // A new snapshot of the unchanged tree never held the socket, so equality means that without
  // removed that entry and nothing else.
  EXPECT_EQ(firstDifference(take(dir.path() / "claim"), kept), std::nullopt);

  // An absent folder is a success with no entries, not an error.
  const auto absent = snapshotTree(dir.path() / "absent");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->entries.empty());
}

}  // namespace
}  // namespace vrk::test
