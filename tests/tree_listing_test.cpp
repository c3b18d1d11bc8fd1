/*
 * Checks that two listings of a file tree, one parsed from the output of find and one walked
 * locally, can be compared entry by entry. Small hand-made listings pin the wording of differences
 * and totals and the refusal of malformed input. The last test builds a real tree with awkward
 * names and entry types, lists it both ways and expects equal results, also when the output is
 * read in small chunks.
 */
#include "volume/tree_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "volume/listing_reader.h"
#include "volume/listing_summary.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;

// Owner, group and nanoseconds keep the defaults of TreeEntry, so a case changes just the field it
// is about.
TreeEntry file(std::string path, std::uint64_t size, std::int64_t mtime = 100) {
  return {.path = std::move(path), .type = 'f', .mode = 0644, .size = size, .mtime = mtime, .linkTarget = ""};
}

TreeEntry directory(std::string path) {
  return {.path = std::move(path), .type = 'd', .mode = 0755, .linkTarget = ""};
}

// Each case changes the source listing in one respect and expects the full message, or nullopt
// when the change must not count.
TEST(TreeListing, FirstDifferenceNamesThePathAndWhatDiffers) {
  const TreeListing source{{directory("a"), file("a/f", 10), file("a/g", 20)}};
  struct Case {
    const char* name;
    TreeListing destination;
    std::optional<std::string> difference;
  };
  TreeEntry otherOwner = file("a/f", 10);
  otherOwner.uid = 1000;
  TreeEntry otherMode = file("a/f", 10);
  otherMode.mode = 0600;
  TreeEntry laterByANanosecond = file("a/f", 10);
  laterByANanosecond.mtimeNanoseconds = 1;
  TreeEntry newerDirectory = directory("a");
  // Both values differ from the source's directory, yet the case expects no difference: a
  // directory's time and size change with its content and its file system.
  newerDirectory.mtime = 999, newerDirectory.size = 8192;
  const Case cases[] = {
      {"equal", source, std::nullopt},
      {"directory times and sizes do not count",
       {{newerDirectory, file("a/f", 10), file("a/g", 20)}},
       std::nullopt},
      {"cut at a file boundary", {{directory("a"), file("a/f", 10)}}, R"("a/g": missing on the destination)"},
      {"cut inside a file",
       {{directory("a"), file("a/f", 4), file("a/g", 20)}},
       R"("a/f": size 10 on the source, 4 on the destination)"},
      {"extra entry",
       {{directory("a"), file("a/e", 1), file("a/f", 10), file("a/g", 20)}},
       R"("a/e": not on the source)"},
      {"owner",
       {{directory("a"), otherOwner, file("a/g", 20)}},
       R"("a/f": owner 0 on the source, 1000 on the destination)"},
      {"mode",
       {{directory("a"), otherMode, file("a/g", 20)}},
       R"("a/f": mode 0644 on the source, 0600 on the destination)"},
      {"time",
       {{directory("a"), file("a/f", 10, 101), file("a/g", 20)}},
       R"("a/f": modification time 100.000000000 on the source, 101.000000000 on the destination)"},
      {"time to the nanosecond",
       {{directory("a"), laterByANanosecond, file("a/g", 20)}},
       R"("a/f": modification time 100.000000000 on the source, 100.000000001 on the destination)"},
      {"type",
       {{directory("a"), directory("a/f"), file("a/g", 20)}},
       R"("a/f": a file on the source, directory on the destination)"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstDifference(source, c.destination), c.difference) << c.name;
}

TEST(TreeListing, DescribesEntriesAndBytesOfRegularFiles) {
  // The directory counts as an entry but adds no bytes.
  EXPECT_EQ(describeListing({{directory("a"), file("a/f", 10)}}), "2 entries, 10 B");
  // 5 MiB and 600 KiB are about 5.59 MiB, shown rounded to one decimal.
  EXPECT_EQ(describeListing({{file("f", 5 * 1024 * 1024 + 600 * 1024)}}), "1 entries, 5.6 MiB");
}

TEST(TreeListing, RefusesAnUnreadableOrCutListing) {
  EXPECT_FALSE(parseFindListing(std::string("f 644 0 0 10 1.5 a/f", 19)));  // no NULs
  // The length is passed because a plain literal would end at its first NUL: 20 characters of text
  // and two NULs make 22. The mode 6x4 is not an octal number.
  EXPECT_FALSE(parseFindListing(std::string("f 6x4 0 0 10 1.5 a/f\0\0", 22)));
  // Well formed but for the path, which is empty.
  EXPECT_FALSE(parseFindListing(std::string("f 644 0 0 10 1.5 \0\0", 19)));
  // No output at all is a valid listing without entries.
  EXPECT_TRUE(parseFindListing(""));
}

// The listing GNU find gives in the transfer container and the one the tool
// takes on the host must agree on every kind of entry a claim can hold.
TEST(TreeListing, FindAndTheLocalWalkAgreeOnATree) {
  // The process id keeps test processes running at the same time apart; remove_all clears what an
  // earlier process with the same id may have left.
  const fs::path base = fs::temp_directory_path() / ("tree-listing-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path claim = base / "mnt/projects-pvc/team-a/data";
  fs::create_directories(claim / "nested/deeper");
  fs::create_directories(claim / "empty dir");
  std::ofstream(claim / ".hidden") << "h";
  std::ofstream(claim / "nested/deeper/file with spaces") << "0123456789";
  // A newline inside a name shows that lines cannot separate the entries.
  std::ofstream(claim / "caf\xc3\xa9\nline") << "x";
  // The bytes ff and fe never occur in UTF-8, so names must pass through as raw bytes.
  std::ofstream(claim / "tab\there, back\\slash, \xff\xfe not UTF-8") << "y";
  std::ofstream(claim / "empty");
  fs::create_symlink("nested/deeper", claim / "link");
  // The target does not exist, so both sides must read the link itself instead of following it.
  fs::create_symlink("no\nsuch\ttarget\\\xff", claim / "dangling");
  ASSERT_EQ(::mkfifo((claim / "fifo").c_str(), 0600), 0);
  // The sticky bit lies above the nine permission bits, so a mode cut to 0777 would show up as a
  // difference.
  fs::permissions(claim / "nested", fs::perms(01777));
  // Two different ids, so that mixing up owner and group on one side would be noticed. Giving a
  // file away needs root.
  ASSERT_EQ(::lchown((claim / "empty").c_str(), 1234, 4321), 0);

  // env -C enters base before it runs the command, so find prints the same relative paths as the
  // local walk.
  std::vector<std::string> args = {"-C", base.string()};
  for (std::string& word : findListingCommand({"mnt/projects-pvc/team-a/data"}))
    args.push_back(std::move(word));
  const test::ProgramResult found = test::runProgram("/usr/bin/env", args);
  ASSERT_EQ(found.exitStatus, 0) << found.err;

  const auto remote = parseFindListing(found.out);
  const auto local = listLocalTree(base, {"mnt/projects-pvc/team-a/data"});
  ASSERT_TRUE(remote) << remote.error().message();
  ASSERT_TRUE(local) << local.error().message();
  // The eleven entries made above and the claim folder itself.
  EXPECT_EQ(remote->entries.size(), 12u);
  EXPECT_EQ(firstDifference(*remote, *local), std::nullopt);
  // firstDifference passes over directory times and sizes, so the entries are also compared
  // directly.
  EXPECT_EQ(remote->entries, local->entries);

  // The same output read as it comes, in chunks of a few bytes, into a
  // summary: the one of the local walk.
  ListingSummary streamed, walked;
  ListingReader reader([&](const TreeEntry& entry) -> Status {
    streamed.add(entry);
    return {};
  });
  // Seven bytes are fewer than one record, so fields and names get split between writes. substr
  // shortens the last chunk to what is left.
  for (std::size_t at = 0; at < found.out.size(); at += 7)
    ASSERT_TRUE(reader.write(std::string_view(found.out).substr(at, 7)));
  ASSERT_TRUE(reader.finish());
  for (const TreeEntry& entry : local->entries) walked.add(entry);
  EXPECT_EQ(streamed, walked);
  EXPECT_EQ(describeSummary(streamed), describeListing(*local));
  fs::remove_all(base);
}

}  // namespace
}  // namespace vrk::volume
