/*
 * Checks the summary that stands in for a full listing when two trees are compared: entries are
 * added one by one, and equality, digest and differing buckets must then agree with a direct
 * comparison of the entries. Small helpers build an entry with plausible defaults and a summary
 * from a list of entries. The tests vary order, single fields, random pairs and the precision of
 * times, and pin literal digests. The others cover how paths spread over the buckets and how a
 * summary is described in words.
 */
#include "volume/listing_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vrk::volume {
namespace {

// The defaults depend on the type: a symlink gets mode 0777, a target and a size of 6, the length
// of that target; any other type gets 4096 bytes and no target. The nanoseconds are zero, which
// the precision tests rely on.
TreeEntry summaryEntry(char type, std::string path) {
  return {.path = std::move(path),
          .type = type,
          .mode = type == 'l' ? 0777u : 0644u,
          .uid = 1000,
          .gid = 1000,
          .size = type == 'l' ? 6u : 4096u,
          .mtime = 1700000000,
          .mtimeNanoseconds = 0,
          .linkTarget = type == 'l' ? "target" : ""};
}

// Nanoseconds are the default, so a test has to ask for whole seconds explicitly.
ListingSummary summaryOf(const std::vector<TreeEntry>& entries,
                         TimePrecision precision = TimePrecision::nanoseconds) {
  ListingSummary summary(precision);
  for (const TreeEntry& entry : entries) summary.add(entry);
  return summary;
}

TEST(ListingSummary, DoesNotDependOnTheOrderOfEntries) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 300; ++i) {
    // Files, directories and symlinks take turns, so the shuffles mix entries that are digested
    // differently.
    entries.push_back(summaryEntry("fdl"[i % 3], "dir/" + std::to_string(i)));
    entries.back().size += i;
  }
  const ListingSummary inOrder = summaryOf(entries);
  // A fixed seed repeats the same sequence of random numbers in every run.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(entries.begin(), entries.end(), random);
    const ListingSummary shuffled = summaryOf(entries);
    EXPECT_EQ(shuffled, inOrder);
    EXPECT_EQ(shuffled.digest(), inOrder.digest());
    // Equal summaries must not name a bucket either, since that list is what points to the entries
    // that differ.
    EXPECT_TRUE(shuffled.differingBuckets(inOrder).empty());
  }
  EXPECT_EQ(inOrder.entries(), 300u);
}

TEST(ListingSummary, CountsSocketsApartAndLeavesThemOutOfTheDigest) {
  const std::vector<TreeEntry> tree = {summaryEntry('d', "d"), summaryEntry('f', "d/f")};
  std::vector<TreeEntry> withSocket = tree;
  withSocket.push_back(summaryEntry('s', "d/socket"));
  const ListingSummary plain = summaryOf(tree);
  const ListingSummary withOne = summaryOf(withSocket);
  // Equality ignores the socket too, although the two socket counts differ.
  EXPECT_EQ(withOne, plain);
  EXPECT_EQ(withOne.digest(), plain.digest());
  EXPECT_EQ(withOne.entries(), 2u);
  EXPECT_EQ(withOne.sockets(), 1u);
  EXPECT_EQ(plain.sockets(), 0u);
  // The 4096 bytes are those of the file alone; the directory's own 4096 would make it 8.0 KiB.
  EXPECT_EQ(describeSummary(withOne), "2 entries, 4.0 KiB");
}

// A summary must tell apart exactly the entries that firstDifference tells
// apart: a field compared there but not digested would let a bad copy pass
// with an equal summary, and the reverse would fail a good copy.
TEST(ListingSummary, DiffersExactlyWhenFirstDifferenceNamesAField) {
  struct Case {
    const char* name;
    TreeEntry source;
    TreeEntry destination;
    const char* field;  // as firstDifference names it, nullptr when equal
  };
  const TreeEntry file = summaryEntry('f', "a/f");
  const TreeEntry directory = summaryEntry('d', "a/d");
  const TreeEntry link = summaryEntry('l', "a/l");
  // The entry is taken by value, so each row changes a copy and the base entries stay as they are.
  const auto with = [](TreeEntry entry, auto change) {
    change(entry);
    return entry;
  };
  // The rows with nullptr are differences to be ignored: a directory's size and time, a symlink's
  // time, and a target on something that is no symlink. A field newly compared by firstDifference
  // or newly digested needs a row here.
  const Case cases[] = {
      {"type", file, with(file, [](auto& e) { e.type = 'p'; }), "a file on the source, type p"},
      {"size", file, with(file, [](auto& e) { e.size = 4095; }), "size"},
      {"mode", file, with(file, [](auto& e) { e.mode = 0640; }), "mode"},
      {"setuid bit", file, with(file, [](auto& e) { e.mode |= 04000; }), "mode"},
      {"owner", file, with(file, [](auto& e) { e.uid = 0; }), "owner"},
      {"group", file, with(file, [](auto& e) { e.gid = 0; }), "group"},
      {"link target", link, with(link, [](auto& e) { e.linkTarget = "targe\n"; }), "target"},
      {"file time", file, with(file, [](auto& e) { e.mtime += 1; }), "modification time"},
      {"file time's nanoseconds", file, with(file, [](auto& e) { e.mtimeNanoseconds = 1; }),
       "modification time 1700000000.000000000 on the source, 1700000000.000000001"},
      {"directory time's nanoseconds", directory, with(directory, [](auto& e) { e.mtimeNanoseconds = 5; }),
       nullptr},
      {"directory size", directory, with(directory, [](auto& e) { e.size = 8192; }), nullptr},
      {"directory time", directory, with(directory, [](auto& e) { e.mtime += 60; }), nullptr},
      {"symlink time", link, with(link, [](auto& e) { e.mtime += 60; }), nullptr},
      {"target of a file", file, with(file, [](auto& e) { e.linkTarget = "stray"; }), nullptr},
      {"same", file, file, nullptr},
  };
  for (const Case& c : cases) {
    const ListingSummary source = summaryOf({c.source});
    const ListingSummary destination = summaryOf({c.destination});
    // The outer braces make the listing, the inner ones its entries.
    const auto difference = firstDifference({{c.source}}, {{c.destination}});
    EXPECT_EQ(source == destination, c.field == nullptr) << c.name;
    EXPECT_EQ(source.digest() == destination.digest(), c.field == nullptr) << c.name;
    if (c.field == nullptr) {
      EXPECT_EQ(difference, std::nullopt) << c.name;
      continue;
    }
    // A missing difference becomes an empty text, which fails the match instead of throwing.
    EXPECT_THAT(difference.value_or(""), testing::HasSubstr(c.field)) << c.name;
    // Both entries have the same path and a bucket is chosen by path alone, so exactly that one
    // bucket differs.
    EXPECT_EQ(source.differingBuckets(destination),
              std::vector<std::size_t>{ListingSummary::bucketOf(c.source.path)})
        << c.name;
  }
}

TEST(ListingSummary, AgreesWithFirstDifferenceOnRandomPairsOfEntries) {
  std::mt19937 random(2024);
  // The bound must be positive, as it is the divisor of the remainder.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto randomEntry = [&] {
    TreeEntry entry;
    entry.path = "p";
    // Sockets are left out because a summary does not digest them, and the types that remain
    // follow different rules for size, time and target.
    entry.type = "fdlp"[pick(4)];
    entry.mode = pick(2) ? 0644 : 0600;
    // Two values per field keep equal pairs frequent enough to turn up; with wide ranges nearly
    // all pairs would differ and only one side of the rule would be tried.
    entry.uid = static_cast<unsigned>(pick(2));
    entry.gid = static_cast<unsigned>(pick(2));
    entry.size = static_cast<std::uint64_t>(pick(2));
    entry.mtime = pick(2);
    entry.mtimeNanoseconds = static_cast<std::uint32_t>(pick(2));
    // Moved in: g++ 12 at -O3 takes `= "x"` here for an overlapping memcpy (-Wrestrict).
    entry.linkTarget = std::string(pick(2) ? "x" : "");
    return entry;
  };
  int equal = 0;
  for (int round = 0; round < 800; ++round) {
    const TreeEntry a = randomEntry();
    const TreeEntry b = randomEntry();
    // Both sides hold a single entry at the same path, so the result depends on the fields alone.
    const bool same = summaryOf({a}) == summaryOf({b});
    ASSERT_EQ(same, firstDifference({{a}}, {{b}}) == std::nullopt)
        << a.type << " " << b.type << " " << firstDifference({{a}}, {{b}}).value_or("");
    equal += same;
  }
  EXPECT_GT(equal, 0);  // the generator does produce pairs that compare equal
}

// A digest written into one run's manifest is checked by a later build:
// the encoding of entries and the choice of buckets must not move. (The
// values were checked against a separate implementation of the encoding.)
// The digests of whole seconds are those of the manifests written before
// the times were carried whole: a restore of such a backup still checks
// them.
TEST(ListingSummary, DigestStaysTheSameFromBuildToBuild) {
  const std::vector<TreeEntry> tree = {summaryEntry('d', "data"), summaryEntry('f', "data/f"),
                                       summaryEntry('l', "data/l")};
  const ListingSummary wholeSeconds = summaryOf(tree, TimePrecision::seconds);
  EXPECT_EQ(wholeSeconds.digest(), "d9d990ba682d0bfb13dd7a24325cf87e9f5b82b85fe4316a744a5d7bb8291438");
  // The nanoseconds in this tree are all zero and yet the digest differs from the one above: the
  // precision itself changes the digest, so only summaries of the same precision can be compared.
  EXPECT_EQ(summaryOf(tree).digest(), "0257aaf3b8170a849f34de12fb3ea00c48d9f95664022f4d96b9bcff3eca0b49");
  // The bucket is pinned as well, since moving a path to another bucket would change what earlier
  // summaries mean.
  EXPECT_EQ(ListingSummary::bucketOf("data/f"), 565u);
  EXPECT_NE(ListingSummary().digest(), wholeSeconds.digest());
}

// Whole seconds leave the nanoseconds out, and only them: what an earlier
// manifest recorded of a copy matches the copy as it is listed now.
TEST(ListingSummary, WholeSecondsLeaveOutTheNanosecondsOnly) {
  TreeEntry file = summaryEntry('f', "data/f");
  TreeEntry later = file;
  // A quarter of a second later: equal in whole seconds, different in nanoseconds.
  later.mtimeNanoseconds = 250000000;
  EXPECT_EQ(summaryOf({file}, TimePrecision::seconds), summaryOf({later}, TimePrecision::seconds));
  EXPECT_NE(summaryOf({file}), summaryOf({later}));
  // Now the second differs too, which whole seconds must still notice.
  later.mtime += 1;
  EXPECT_NE(summaryOf({file}, TimePrecision::seconds), summaryOf({later}, TimePrecision::seconds));
  EXPECT_EQ(summaryOf({file}, TimePrecision::seconds).precision(), TimePrecision::seconds);
}

TEST(ListingSummary, SpreadsPathsOverTheBuckets) {
  std::vector<std::uint64_t> perBucket(ListingSummary::bucketCount);
  // Sixteen paths per bucket on average. The paths are fixed, so the counts are the same in each
  // run.
  const std::size_t paths = 16 * ListingSummary::bucketCount;
  for (std::size_t i = 0; i < paths; ++i) {
    const std::size_t bucket =
        ListingSummary::bucketOf("claim/dir" + std::to_string(i % 97) + "/file" + std::to_string(i));
    // Asserted before the count is raised, because a bucket out of range would write past the
    // vector.
    ASSERT_LT(bucket, ListingSummary::bucketCount);
    ++perBucket[bucket];
  }
  // At most three times the average, and below no bucket left empty: a choice that favoured some
  // buckets would make a differing bucket cover too many paths.
  EXPECT_LE(*std::max_element(perBucket.begin(), perBucket.end()), 48u);
  EXPECT_GE(*std::min_element(perBucket.begin(), perBucket.end()), 1u);
}

TEST(ListingSummary, DescribesEntriesAndBytesOfRegularFiles) {
  TreeEntry big = summaryEntry('f', "big");
  // 5 GiB and 600 MiB are about 5.586 GiB, shown below as 5.6 GiB; the sum needs 64 bits.
  big.size = 5ull * 1024 * 1024 * 1024 + 600ull * 1024 * 1024;
  TreeEntry small = summaryEntry('f', "small");
  small.size = 10;
  // Only the small file's 10 bytes count, not the directory's 4096 or the symlink's 6, while all
  // three count as entries.
  EXPECT_EQ(describeSummary(summaryOf({summaryEntry('d', "d"), small, summaryEntry('l', "l")})),
            "3 entries, 10 B");
  EXPECT_EQ(describeSummary(summaryOf({big})), "1 entries, 5.6 GiB");
  EXPECT_EQ(describeSummary(ListingSummary()), "0 entries, 0 B");
  // The exact number of bytes is kept; rounding happens only in the description.
  EXPECT_EQ(summaryOf({big, small}).bytes(), big.size + 10);
}

}  // namespace
}  // namespace vrk::volume
