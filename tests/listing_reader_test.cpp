/*
 * Feeds the listing reader records in the form find prints them and compares the entries its
 * visitor receives, or the first error, with what is expected. One helper builds a record's text
 * and its entry from the same arguments, so the two cannot drift apart. Another helper passes
 * chunks to the reader and then finishes it, which is the step that reports a record left
 * incomplete. The remaining cases cover malformed and oversized records, a visitor that fails,
 * renamed paths and a restart in the middle of a record.
 */
#include "volume/listing_reader.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vrk::volume {
namespace {

// One record as find prints it, and the entry it stands for.
struct Printed {
  // The bytes of one record, with both closing NULs.
  std::string record;
  TreeEntry entry;
};

// find's %T@: the nanoseconds, then a zero.
Printed printed(char type, unsigned mode, unsigned uid, unsigned gid, std::uint64_t size, std::int64_t mtime,
                std::string path, std::string target = "", std::uint32_t nanoseconds = 250000000) {
  // For type f, mode 0644, ids 0, size 1, time 5 and path a/f this gives "f 644 0 0 1 5.2500000000
  // a/f", a NUL, an empty target and another NUL. The NULs are built as one-character strings
  // because the literal "\0" would append nothing.
  const std::string record =
      fmt::format("{} {:o} {} {} {} {}.{:09}0 ", type, mode, uid, gid, size, mtime, nanoseconds) + path +
      std::string(1, '\0') + target + std::string(1, '\0');
  return {record, TreeEntry{.path = path,
                            .type = type,
                            .mode = mode,
                            .uid = uid,
                            .gid = gid,
                            .size = size,
                            .mtime = mtime,
                            .mtimeNanoseconds = nanoseconds,
                            .linkTarget = type == 'l' ? target : ""}};
}

// Names hold whatever a file system allows but "/" and NUL: blanks,
// newlines, tabs, backslashes and bytes that are not UTF-8.
const std::vector<Printed> awkwardTree = {
    printed('d', 02775, 0, 0, 4096, 1700000000, "data"),
    printed('f', 0644, 1000, 1000, 12, 1700000001, "data/new\nline"),
    printed('f', 0600, 0, 0, 0, 1700000002, "data/tab\there"),
    printed('f', 04755, 7, 8, 1ull << 40, 1700000003, "data/back\\slash"),
    printed('f', 0644, 0, 0, 1, 1700000004, "data/\xff\xfe not utf-8 "),
    printed('f', 0644, 0, 0, 1, 1700000004, "data/nanoseconds", "", 123456789),
    printed('f', 0644, 0, 0, 1, 1700000004, "data/whole second", "", 0),
    // Half a second before 1970, as the file system (and find) has it.
    printed('f', 0644, 0, 0, 1, -1, "data/before 1970", "", 500000000),
    printed('l', 0777, 0, 0, 14, 1700000005, "data/link", "to\nwhere\t\\\xff"),
    printed('l', 0777, 0, 0, 4, 1700000006, "data/ link ", " a b"),
    printed('s', 0755, 0, 0, 0, 1700000007, "data/socket"),
    printed('p', 0600, 0, 0, 0, 1700000008, "data/fifo"),
};

// Records follow each other with nothing between them, since the second NUL already ends each one.
std::string outputOf(const std::vector<Printed>& tree) {
  std::string output;
  for (const Printed& p : tree) output += p.record;
  return output;
}

// Keeps the order of the tree, which is the order in which the reader is expected to visit.
std::vector<TreeEntry> entriesOf(const std::vector<Printed>& tree) {
  std::vector<TreeEntry> entries;
  for (const Printed& p : tree) entries.push_back(p.entry);
  return entries;
}

// What a reader hands on: the entries, or the first error.
struct Read {
  // Entries visited before an error stay here, so a test can also check that none were handed on.
  std::vector<TreeEntry> entries;
  std::string error;
};

// Stops at the first failed write without finishing the reader, so a write's error is never
// replaced by one from the end. The default rename leaves paths as they are.
Read readChunks(const std::vector<std::string_view>& chunks, PathRename rename = {}) {
  Read read;
  ListingReader reader(
      [&](const TreeEntry& entry) -> Status {
        read.entries.push_back(entry);
        return {};
      },
      std::move(rename));
  for (std::string_view chunk : chunks) {
    if (auto written = reader.write(chunk); !written) {
      read.error = written.error().message();
      return read;
    }
  }
  if (auto finished = reader.finish(); !finished) read.error = finished.error().message();
  return read;
}

TEST(ListingReader, ReadsRecordsCutAnywhereAcrossChunks) {
  const std::string output = outputOf(awkwardTree);
  const std::vector<TreeEntry> expected = entriesOf(awkwardTree);
  // All chunks are views into this one string, which has to outlive them.
  const std::string_view all = output;

  // A cut at every byte, inside and between the two NULs of a record too,
  // followed by a chunk of up to 24 bytes that may or may not complete it,
  // then the rest; and every byte apart.
  std::vector<std::vector<std::string_view>> chunkings;
  // Empty chunks come up as well: the first is empty at i = 0, the second whenever j equals i, and
  // the last when j reaches the end.
  for (std::size_t i = 0; i <= all.size(); ++i)
    for (std::size_t j = i; j <= std::min(all.size(), i + 24); ++j)
      chunkings.push_back({all.substr(0, i), all.substr(i, j - i), all.substr(j)});
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
  chunkings.push_back(bytes);

  // Both chunks named in the messages exist in every chunking: the cuts give three chunks each,
  // and the last chunking has one per byte. The assertions stop at the first bad cut instead of
  // repeating it for thousands of others.
  for (const auto& chunks : chunkings) {
    const Read read = readChunks(chunks);
    ASSERT_EQ(read.error, "") << "chunks of " << chunks[0].size() << ", " << chunks[1].size() << " bytes";
    ASSERT_EQ(read.entries, expected)
        << "chunks of " << chunks[0].size() << ", " << chunks[1].size() << " bytes";
  }
}

TEST(ListingReader, RefusesAnOutputCutInsideARecord) {
  const std::string whole = outputOf({printed('f', 0644, 0, 0, 1, 5, "a/f")});
  struct Case {
    const char* name;
    std::string output;
    const char* error;
  };
  // Strings with a NUL inside need their length: the fields and path take 19 bytes, so 20 includes
  // the first NUL and 22 two letters of the target. The message quotes the record up to its first
  // NUL and shows a newline as a backslash and an n.
  const Case cases[] = {
      {"inside the fields", "f 644 0 0 1 5.0 a", R"(listing cut after "f 644 0 0 1 5.0 a")"},
      {"after the path", std::string("f 644 0 0 1 5.0 a/f\0", 20),
       R"(listing cut after "f 644 0 0 1 5.0 a/f")"},
      {"inside the target", std::string("l 777 0 0 1 5.0 a/l\0ta", 22),
       R"(listing cut after "l 777 0 0 1 5.0 a/l")"},
      {"after a whole record", whole + "d 7", R"(listing cut after "d 7")"},
      {"a name with a newline", "f 644 0 0 1 5.0 a\nb", R"(listing cut after "f 644 0 0 1 5.0 a\nb")"},
  };
  for (const Case& c : cases) EXPECT_EQ(readChunks({c.output}).error, c.error) << c.name;
  EXPECT_EQ(readChunks({whole}).error, "");
  // No output at all is a complete listing without entries.
  EXPECT_EQ(readChunks({}).error, "");
}

TEST(ListingReader, RefusesAnUnreadableRecord) {
  struct Case {
    const char* name;
    std::string fields;
  };
  // Each row spoils one part of a record that is otherwise well formed.
  const Case cases[] = {
      {"mode not octal", "f 6x4 0 0 10 1.5 a/f"},
      {"mode 8", "f 648 0 0 10 1.5 a/f"},
      {"no path", "f 644 0 0 10 1.5 "},
      {"fields missing", "f 644 0 0 a/f"},
      {"type of two letters", "ff 644 0 0 10 1.5 a/f"},
      {"negative owner", "f 644 -1 0 10 1.5 a/f"},
      {"no time", "f 644 0 0 10  a/f"},
      {"a fraction that is no number", "f 644 0 0 10 1.5e3 a/f"},
  };
  for (const Case& c : cases) {
    // The two NULs complete the record, so the refusal comes from its fields and not from a cut.
    const Read read = readChunks({c.fields + std::string(2, '\0')});
    EXPECT_EQ(read.error, "unreadable listing entry " + fmt::format("\"{}\"", c.fields)) << c.name;
    EXPECT_TRUE(read.entries.empty()) << c.name;
  }
}

// Whatever a broken stream sends without a NUL must not be held whole.
TEST(ListingReader, RefusesARecordOfMoreThanAMebibyte) {
  // Sixteen of these chunks make exactly 1048576 bytes, which is still allowed; the seventeenth
  // passes the limit.
  const std::string noise(64 * 1024, 'x');
  for (const bool cut : {false, true}) {
    ListingReader reader([](const TreeEntry&) -> Status { return {}; });
    // A whole record goes first, then 6 bytes of the next. Those 6 count towards the limit while
    // the finished record does not, so the sixteenth chunk already reaches 1048582 bytes.
    if (cut) {
      ASSERT_TRUE(reader.write(outputOf({awkwardTree[0]}) + "f 644 "));
    }
    // A default status is a success, which lets the loop below begin; the bound of 17 ends it
    // should the reader never refuse.
    Status written;
    int chunks = 0;
    while (written && chunks < 17) written = reader.write(noise), ++chunks;
    ASSERT_FALSE(written) << cut;
    EXPECT_EQ(chunks, cut ? 16 : 17) << cut;  // as soon as the record passes 1 MiB
    // The quoted text begins at the start of the record, even where that arrived in an earlier
    // chunk.
    EXPECT_THAT(written.error().message(),
                testing::StartsWith("unreadable listing entry of more than 1048576 bytes: \"" +
                                    std::string(cut ? "f 644 xx" : "xxx")));
  }
}

TEST(ListingReader, StopsAtTheVisitorsError) {
  const std::string output = outputOf(awkwardTree);
  int visits = 0;
  ListingReader reader([&](const TreeEntry&) -> Status {
    if (++visits == 2) return fail("no room");
    return {};
  });
  // All twelve records arrive in one chunk, so the count of two shows that the reader drops the
  // rest of a chunk once the visitor fails.
  const auto written = reader.write(output);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "no room");
  EXPECT_EQ(visits, 2);
}

TEST(ListingReader, RenamesPathsUnderTheFolderItWasTakenFrom) {
  struct Case {
    PathRename rename;
    std::string path;
    std::string renamed;  // empty with an error
    std::string error;
  };
  // The old folder must match up to a slash or the end of the path: mnt/xy shares the text of
  // mnt/x but lies outside it. An empty new name also drops the slash, so mnt/x/a/b becomes a/b
  // and the folder itself becomes an empty path.
  const Case cases[] = {
      {{}, "a/b", "a/b", ""},
      {{"mnt/x", "data"}, "mnt/x", "data", ""},
      {{"mnt/x", "data"}, "mnt/x/a/b", "data/a/b", ""},
      {{"mnt/x", ""}, "mnt/x/a/b", "a/b", ""},
      {{"mnt/x", ""}, "mnt/x", "", ""},
      {{".", "mnt/y"}, "./a", "mnt/y/a", ""},
      {{"", "mnt/y"}, "a", "mnt/y/a", ""},
      {{"mnt/x", "data"}, "mnt/xy", "", R"(listing entry "mnt/xy" outside "mnt/x")"},
      {{"mnt/x", "data"}, "mnt", "", R"(listing entry "mnt" outside "mnt/x")"},
      {{"mnt/x", "data"}, "other/mnt/x", "", R"(listing entry "other/mnt/x" outside "mnt/x")"},
  };
  for (const Case& c : cases) {
    const std::string output = outputOf({printed('d', 0755, 0, 0, 0, 1, c.path)});
    const Read read = readChunks({output}, c.rename);
    EXPECT_EQ(read.error, c.error) << c.rename.from << " -> " << c.rename.to << ": " << c.path;
    // The error decides, not the renamed path, because an empty path is a valid result for the
    // folder itself.
    if (c.error.empty()) {
      ASSERT_EQ(read.entries.size(), 1u);
      EXPECT_EQ(read.entries[0].path, c.renamed);
    }
  }
}

TEST(ListingReader, RestartForgetsThePartialRecord) {
  const std::string output = outputOf(awkwardTree);
  std::vector<TreeEntry> entries;
  int restarts = 0;
  ListingReader reader(
      [&](const TreeEntry& entry) -> Status {
        entries.push_back(entry);
        return {};
      },
      {}, [&] { entries.clear(), ++restarts; });
  // One whole record and 10 bytes of the second: one entry is visited and a partial record is held
  // back.
  ASSERT_TRUE(reader.write(std::string_view(output).substr(0, awkwardTree[0].record.size() + 10)));
  EXPECT_FALSE(reader.finish());
  // Drops the partial record and runs the callback, which empties the entries; without that the
  // first entry would appear twice at the end.
  reader.restart();
  EXPECT_EQ(restarts, 1);
  // Finishing succeeds with nothing pending, and the reader still takes a new listing afterwards.
  EXPECT_TRUE(reader.finish());
  ASSERT_TRUE(reader.write(output));
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(entries, entriesOf(awkwardTree));
}

TEST(ListingReader, ParseFindListingKeepsEveryEntrySortedByPath) {
  // Reversed input makes sure that the order comes from the parser and not from the output.
  std::vector<Printed> reversed(awkwardTree.rbegin(), awkwardTree.rend());
  const auto listing = parseFindListing(outputOf(reversed));
  ASSERT_TRUE(listing) << listing.error().message();
  std::vector<TreeEntry> expected = entriesOf(awkwardTree);
  // The paths in the tree are all different, so only one sorted order is possible.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(listing->entries, expected);
}

}  // namespace
}  // namespace vrk::volume
