// The content digests: cksum's records read as they stream, whatever the
// names hold, summarised in any order, and a difference named.
#include "volume/content_digests.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace vrk::volume {
namespace {

using namespace std::string_literals;
using test::outcome;

namespace fs = std::filesystem;

// Names hold whatever a file system allows but "/" and NUL.
const std::vector<std::string> hostileNames = {
    "plain", "new\nline", "tab\there", "back\\slash", "latin1-\xe9t\xe9", "-leading-dash", " blank ", "1 2 3",
};

// The digests read from output, by path.
Result<std::map<std::string, FileDigest>> readAll(const std::vector<std::string_view>& chunks,
                                                  PathRename rename = {}) {
  // Declared before the reader because the callback fills it by reference. It is keyed by path, so
  // a path read twice would keep its last digest.
  std::map<std::string, FileDigest> read;
  DigestReader reader(
      [&](const FileDigest& file) -> Status {
        read[file.path] = file;
        return {};
      },
      std::move(rename));
  for (const auto chunk : chunks) {
    // The first refused chunk ends the reading, and its error becomes the result; digests gathered
    // so far are dropped.
    if (auto written = reader.write(chunk); !written) return std::unexpected(written.error());
  }
  // Only the end of the input can show that the last record lacks its closing NUL, so finish must
  // follow the last chunk, and its error counts like one from write.
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return read;
}

// cksum through digestCommand, on real files with every kind of name; the
// CRC-32 values are cksum's own for these contents.
TEST(ContentDigests, CksumsRecordsOfAnyNameAreReadAndRenamed) {
  const test::TempDir dir;
  const fs::path base = dir.path() / "copy";
  fs::create_directories(base / "claim/sub");
  for (const std::string& name : hostileNames) std::ofstream(base / "claim/sub" / name) << "abc";
  std::ofstream(base / "claim/new") << "new";
  // Opening the stream is enough to create the file; it stays at 0 bytes.
  std::ofstream(base / "claim/empty");
  // The link points to a regular file, so following it would add a record and break the count
  // below.
  fs::create_symlink("new", base / "claim/link");
  const auto printed = host::ProcessRunner().capture(digestCommand({(base / "claim").string()}));
  ASSERT_TRUE(printed) << printed.error().message();

  // The command was given an absolute path, so its records start with the temporary folder. The
  // rename swaps that prefix: base/claim/new is read as mnt/projects-pvc/team-a/claim/new.
  const auto read = readAll({*printed}, {base.string(), "mnt/projects-pvc/team-a"});
  ASSERT_TRUE(read) << read.error().message();
  // The 8 hostile names plus new and empty make 10; the folders and the link add nothing.
  EXPECT_EQ(read->size(), hostileNames.size() + 2) << "regular files only";
  for (const std::string& name : hostileNames) {
    const std::string path = "mnt/projects-pvc/team-a/claim/sub/" + name;
    ASSERT_TRUE(read->contains(path)) << name;
    // Each of these files holds the same 3 bytes, so CRC and size must be equal whatever the name
    // is.
    EXPECT_EQ(read->at(path), (FileDigest{path, 1219131554, 3})) << name;
  }
  EXPECT_EQ(read->at("mnt/projects-pvc/team-a/claim/new").crc, 4257014764u);
  EXPECT_EQ(read->at("mnt/projects-pvc/team-a/claim/empty").size, 0u);
}

TEST(ContentDigests, RecordsCutAnywhereAcrossChunksReadTheSame) {
  // The s suffix keeps the NUL that ends each record, which a plain literal would lose on becoming
  // a string. Only the first two blanks separate fields: "278133616 1 a/1 2" is a CRC, a size of 1
  // and the path "a/1 2".
  const std::string output = std::string(digestRecordHeader) + '\0' + "1219131554 3 a/new\nline\0"s +
                             "4257014764 3 a/tab\there\0"s + "278133616 1 a/1 2\0"s;
  const auto whole = readAll({output});
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->size(), 3u) << "the header is no digest";
  EXPECT_EQ(whole->at("a/1 2"), (FileDigest{"a/1 2", 278133616, 1}));
  // Both ends are included, so the first and last rounds pass an empty chunk, which must change
  // nothing. The cuts in between fall inside the header, inside numbers and names, and on either
  // side of each NUL.
  for (std::size_t cut = 0; cut <= output.size(); ++cut) {
    const std::string_view text = output;
    const auto split = readAll({text.substr(0, cut), text.substr(cut)});
    ASSERT_TRUE(split) << cut << ": " << split.error().message();
    EXPECT_EQ(*split, *whole) << cut;
  }
}

TEST(ContentDigests, RefusesWhatIsNotADigest) {
  // Outcomes are compared whole, so the wording and quoting count too. The CRC case uses
  // 4294967296, one above the largest 32-bit value, and the oversized record is one byte over
  // 1048576, with only its first 64 bytes shown.
  const struct {
    const char* name;
    std::string output;
    std::string outcome;
  } cases[] = {
      {"a listing's record", "f 644 0 0 3 1.0 a\0\0"s, R"(unreadable digest "f 644 0 0 3 1.0 a")"},
      {"no path", "1 2 \0"s, R"(unreadable digest "1 2 ")"},
      {"a CRC of more than 32 bits", "4294967296 3 a\0"s, R"(unreadable digest "4294967296 3 a")"},
      {"the header after a digest", "1 2 /copy/a\0"s + std::string(digestRecordHeader) + '\0',
       "unreadable digest \"" + std::string(digestRecordHeader) + "\""},
      {"cut inside a record",
       "1 2 /copy/a\0"
       "3 4 b"s,
       R"(digests cut after "3 4 b")"},
      {"a record of more than 1 MiB", std::string((1 << 20) + 1, '7'),
       "unreadable digest of more than 1048576 bytes: \"" + std::string(64, '7') + "\"..."},
      {"a path outside the folder renamed", "1 2 /elsewhere/a\0"s,
       R"(listing entry "/elsewhere/a" outside "/copy")"},
  };
  for (const auto& c : cases) {
    // The rename from /copy applies to each case but matters only to records that parse: "/copy/a"
    // passes, while "/elsewhere/a" is refused for lying outside the folder.
    EXPECT_EQ(outcome(readAll({c.output}, {"/copy", ""})), c.outcome) << c.name;
  }
}

ListingSummary summaryOf(const std::vector<FileDigest>& files) {
  ListingSummary summary;
  for (const FileDigest& file : files) summary.add(file);
  return summary;
}

// The lambda holds its own copy of the files, so the source may outlive the argument, and each
// call walks them from the start. A visitor's error stops the walk and is handed back.
DigestSource sourceOf(const std::vector<FileDigest>& files) {
  return [files](const std::function<Status(const FileDigest&)>& visit) -> Status {
    for (const FileDigest& file : files) {
      if (auto visited = visit(file); !visited) return visited;
    }
    return {};
  };
}

// One byte of a file changed, its size kept: only the digest tells, and the
// difference names the file (quoted, whatever its name holds).
TEST(ContentDigests, SummariesAgreeInAnyOrderAndADifferenceNamesTheFile) {
  // File i gets CRC 1000 + i and size i, so each expected number can be traced to a name:
  // "new\nline" at index 1 has CRC 1001 and size 1.
  std::vector<FileDigest> source;
  for (std::size_t i = 0; i < hostileNames.size(); ++i)
    source.push_back({"claim/" + hostileNames[i], static_cast<std::uint32_t>(1000 + i), i});
  std::vector<FileDigest> reversed(source.rbegin(), source.rend());
  EXPECT_EQ(summaryOf(source), summaryOf(reversed));
  EXPECT_EQ(summaryOf(source).digest(), summaryOf(reversed).digest());

  // Starting from the reversed list means the changed file has to be found by its path, as
  // positions no longer match between the two sides.
  std::vector<FileDigest> edited = reversed;
  // Index 6 of the 8 reversed files is index 1 of the source. Flipping the lowest bit turns CRC
  // 1001 into 1000 and leaves the size at 1.
  edited[6].crc ^= 1;  // "new\nline"
  std::vector<FileDigest> lost = source;
  lost.erase(lost.begin() + 3);  // "back\\slash"
  // destination is a reference, so edited and lost must outlive the table. Empty sides give the
  // default wording, "on the source" and "on the destination".
  const struct {
    const char* name;
    const std::vector<FileDigest>& destination;
    SideNames sides;
    std::string outcome;
  } cases[] = {
      {"a changed byte",
       edited,
       {},
       R"("claim/new\nline": content differs: cksum 1001 1 on the source, cksum 1000 1 on the destination)"},
      {"a lost file", lost, {}, R"("claim/back\\slash": missing on the destination)"},
      {"a changed byte, sides named",
       edited,
       {"in the backup's record", "in the copy now"},
       R"("claim/new\nline": content differs: cksum 1001 1 in the backup's record, cksum 1000 1 in the copy )"
       "now"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(summaryOf(source), summaryOf(c.destination)) << c.name;
    // The summaries take no names from the caller beyond the files added, so both lists are passed
    // as sources too, in the same order: source first, then destination.
    const auto described = describeContentDifference(summaryOf(source), summaryOf(c.destination),
                                                     sourceOf(source), sourceOf(c.destination), c.sides);
    ASSERT_TRUE(described) << c.name;
    EXPECT_EQ(*described, c.outcome) << c.name;
  }
  // The sizes 0 to 7 add up to 28.
  EXPECT_EQ(describeContent(summaryOf(source)), "8 files, 28 B");
}

}  // namespace
}  // namespace vrk::volume
