/*
 * Checks how two file trees that differ are explained without keeping both listings in memory.
 * Each side is first folded into a ListingSummary of buckets; when the summaries differ, both
 * sides are listed again and only entries from differing buckets are kept, up to a limit, to name
 * the first difference. The helpers here build entries, summarise them and replay a vector as a
 * second listing, so a test can also replay something other than what it summarised. Expected
 * texts are either written out or taken from firstDifference, which compares whole sorted
 * listings.
 */
#include "volume/listing_difference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "util/quote.h"

namespace vrk::volume {
namespace {

// Everything not passed in is the same for all entries, so two of them differ only in what a test
// changes. Only links get a target.
TreeEntry differenceEntry(char type, std::string path, std::uint64_t size = 10) {
  return {.path = std::move(path),
          .type = type,
          .mode = 0644,
          .size = size,
          .mtime = 100,
          .linkTarget = type == 'l' ? "t" : ""};
}

// Lists the entries again, counting them.
EntrySource listedAgain(const std::vector<TreeEntry>& entries, int* visits = nullptr) {
  // The vector is captured by reference and must outlive the returned source.
  return [&entries, visits](const EntryVisit& visit) -> Status {
    for (const TreeEntry& entry : entries) {
      // Counted before the visit, so an entry that the visitor refuses counts too.
      if (visits) ++*visits;
      // An error of the visitor ends the listing and becomes the listing's own result.
      if (auto visited = visit(entry); !visited) return visited;
    }
    return {};
  };
}

// The order of the entries must not matter to a summary: the random test below shuffles one side
// and still expects equal summaries for equal trees.
ListingSummary summarised(const std::vector<TreeEntry>& entries) {
  ListingSummary summary;
  for (const TreeEntry& entry : entries) summary.add(entry);
  return summary;
}

std::string describe(const std::vector<TreeEntry>& source, const std::vector<TreeEntry>& destination,
                     std::size_t limit = 50000) {
  auto text = describeDifference(summarised(source), summarised(destination), listedAgain(source),
                                 listedAgain(destination), limit);
  // An error comes back as text with a prefix, so an unexpected one shows up in the failed
  // comparison.
  return text ? *text : "error: " + text.error().message();
}

TEST(ListingDifference, NamesTheFirstDifferingEntry) {
  const std::vector<TreeEntry> source = {differenceEntry('d', "a"), differenceEntry('f', "a/f"),
                                         differenceEntry('f', "a/g"), differenceEntry('l', "a/l"),
                                         differenceEntry('s', "a/socket")};
  // Copies the source and changes one entry by its index: 2 is "a/g", 3 is "a/l".
  const auto changed = [&](std::size_t at, auto change) {
    std::vector<TreeEntry> entries = source;
    change(entries[at]);
    return entries;
  };
  std::vector<TreeEntry> lost = source;
  lost.erase(lost.begin() + 1);
  std::vector<TreeEntry> extra = source;
  // Appended at the end, though "a/e" sorts before "a/f": destinations need not come in order of
  // path.
  extra.push_back(differenceEntry('f', "a/e"));
  struct Case {
    const char* name;
    std::vector<TreeEntry> destination;
    const char* difference;
  };
  const Case cases[] = {
      {"missing on the destination", lost, R"("a/f": missing on the destination)"},
      {"not on the source", extra, R"("a/e": not on the source)"},
      {"mode", changed(2, [](auto& e) { e.mode = 0600; }),
       R"("a/g": mode 0644 on the source, 0600 on the destination)"},
      {"target", changed(3, [](auto& e) { e.linkTarget = "u"; }),
       R"("a/l": target "t" on the source, "u" on the destination)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(source, c.destination), c.difference) << c.name;
    TreeListing swapped{c.destination};
    // firstDifference compares listings sorted by path. The source is sorted as written, but the
    // destination with the extra entry is not.
    std::sort(swapped.entries.begin(), swapped.entries.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    // With the sides exchanged the text is not written out again: it must equal the one found by
    // comparing the whole listings.
    EXPECT_EQ(describe(c.destination, source), *firstDifference(swapped, {source})) << c.name << ", swapped";
  }
}

TEST(ListingDifference, KeepsNoMoreEntriesThanTheLimit) {
  // Every file differs, in about as many buckets as there are files.
  std::vector<TreeEntry> small, large;
  for (int i = 0; i < 3000; ++i) {
    small.push_back(differenceEntry('f', "f/" + std::to_string(i), 1));
    large.push_back(differenceEntry('f', "f/" + std::to_string(i), 2));
  }
  const std::vector<TreeEntry> none;
  struct Case {
    const char* name;
    const std::vector<TreeEntry>& source;
    const std::vector<TreeEntry>& destination;
    const char* difference;
  };
  const Case cases[] = {
      {"every file changed", small, large, R"("f/[0-9]+": size 1 on the source, 2 on the destination)"},
      {"every file lost", small, none, R"("f/[0-9]+": missing on the destination)"},
      {"every file new", none, large, R"("f/[0-9]+": not on the source)"},
  };
  // Far below the 3000 differing entries, so most differing buckets have to be given up.
  const std::size_t limit = 10;
  for (const Case& c : cases) {
    const ListingSummary source = summarised(c.source);
    const ListingSummary destination = summarised(c.destination);
    int sourceVisits = 0, destinationVisits = 0;
    const auto kept = differingEntries(source, destination, listedAgain(c.source, &sourceVisits),
                                       listedAgain(c.destination, &destinationVisits), limit);
    ASSERT_TRUE(kept) << kept.error().message();
    // Holding to the limit must not cost another pass: each side is listed once more and no
    // oftener.
    EXPECT_EQ(sourceVisits, static_cast<int>(c.source.size())) << c.name << ": each side listed once";
    EXPECT_EQ(destinationVisits, static_cast<int>(c.destination.size())) << c.name;
    // The limit may not empty the result either, or there would be nothing left to name.
    EXPECT_GT(kept->source.entries.size() + kept->destination.entries.size(), 0u) << c.name;
    EXPECT_LE(kept->source.entries.size(), limit) << c.name;
    EXPECT_LE(kept->destination.entries.size(), limit) << c.name;
    EXPECT_LT(kept->bucketsKept, kept->bucketsDiffering) << c.name;
    // The trees are replayed just as they were summarised, so nothing may be reported as grown.
    EXPECT_FALSE(kept->grown) << c.name;
    // Which file is named depends on the buckets that were kept, so the number in its name is left
    // open.
    EXPECT_THAT(describe(c.source, c.destination, limit), testing::MatchesRegex(c.difference)) << c.name;
  }

  int visits = 0;
  // With a limit of 0 no entry could be kept, so the answer must come from the summaries alone.
  // Both sides share one counter, which has to stay at 0.
  EXPECT_EQ(*describeDifference(summarised(small), summarised(large), listedAgain(small, &visits),
                                listedAgain(large, &visits), 0),
            "the entries that differ are too many to name one (3000 entries on the source, 3000 on the "
            "destination)");
  EXPECT_EQ(visits, 0);
}

// tar does not copy sockets: one left behind must not be named even when a
// real difference falls into its bucket.
TEST(ListingDifference, PassesOverSocketsInADifferingBucket) {
  const std::string socket = "a/socket";
  std::string neighbour;
  // Tries b/0, b/1 and so on until one falls into the socket's bucket. The socket's path sorts
  // before any "b/" path, so if sockets were kept, it would be named first and the test would
  // fail.
  for (int i = 0; neighbour.empty(); ++i)
    if (ListingSummary::bucketOf("b/" + std::to_string(i)) == ListingSummary::bucketOf(socket))
      neighbour = "b/" + std::to_string(i);
  const std::vector<TreeEntry> source = {differenceEntry('s', socket), differenceEntry('f', neighbour, 1)};
  const std::vector<TreeEntry> destination = {differenceEntry('f', neighbour, 2)};
  EXPECT_EQ(describe(source, destination), quote(neighbour) + ": size 1 on the source, 2 on the destination");
}

// A tree written to while it is verified can list differently the second
// time: what is named then must not be a guess.
TEST(ListingDifference, GivesTheCountsWhenTheTreesChangedSinceSummarised) {
  const std::vector<TreeEntry> before = {differenceEntry('f', "a"), differenceEntry('f', "b")};
  const std::vector<TreeEntry> after = {differenceEntry('f', "a", 11), differenceEntry('f', "b")};
  // With the loop below this makes 21 entries of one path. They all share a bucket that held a
  // single entry when summarised, and go past the limit of 5 used further down.
  std::vector<TreeEntry> grown = {differenceEntry('f', "a")};
  for (int i = 0; i < 20; ++i) grown.push_back(differenceEntry('f', "a"));
  const ListingSummary source = summarised(before);
  const ListingSummary destination = summarised(after);
  const std::string counts =
      "the trees differ, but no entry did when listed again (2 entries on the source, "
      "2 on the destination)";
  // The summaries differ in the size of "a", 10 against 11, but both sides now list the same
  // entries, so only the summarised counts can be given.
  EXPECT_EQ(*describeDifference(source, destination, listedAgain(before), listedAgain(before)), counts);
  // Here "a" still differs, but its bucket on the source has outgrown both its summary and the
  // limit, so no entry may be named from it.
  EXPECT_EQ(*describeDifference(source, destination, listedAgain(grown), listedAgain(after), 5), counts);
}

TEST(ListingDifference, ReturnsAnErrorOfEitherListing) {
  const std::vector<TreeEntry> source = {differenceEntry('f', "a")};
  const std::vector<TreeEntry> destination = {differenceEntry('f', "a", 11)};
  const EntrySource broken = [](const EntryVisit&) -> Status { return fail("find: stream closed"); };
  // Side 0 breaks the source's listing, side 1 the destination's. The sizes 10 and 11 differ, so
  // there is a difference to look for.
  for (int side = 0; side < 2; ++side) {
    const auto text = describeDifference(summarised(source), summarised(destination),
                                         side == 0 ? broken : listedAgain(source),
                                         side == 1 ? broken : listedAgain(destination));
    ASSERT_FALSE(text) << side;
    EXPECT_EQ(text.error().message(), "find: stream closed");
  }
}

// Random small trees and random damage: the first difference found through
// the summaries must be the one a comparison of both whole listings names.
TEST(ListingDifference, IsTheFirstDifferenceOfTheWholeListings) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 random(12345);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto randomEntry = [&] {
    // Only 180 paths exist, so a newly drawn path is often taken already; both places that add
    // entries check for that.
    const std::string path = std::string(1, "abc"[pick(3)]) + "/" + std::to_string(pick(60));
    // Half of the entries are files; folders, links and sockets share the other half evenly. Sizes
    // from 0 to 2 and times of 0 or 1 make chance matches common.
    TreeEntry entry = differenceEntry("fffdls"[pick(6)], path, static_cast<std::uint64_t>(pick(3)));
    entry.mtime = pick(2);
    return entry;
  };
  // Brings a listing into the form firstDifference needs: sorted by path, and without the sockets
  // that a copy leaves out.
  const auto withoutSockets = [](std::vector<TreeEntry> entries) {
    std::erase_if(entries, [](const TreeEntry& e) { return e.type == 's'; });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return TreeListing{std::move(entries)};
  };
  int differing = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<TreeEntry> source;
    for (int n = pick(40); n > 0; --n) {
      TreeEntry entry = randomEntry();
      const bool taken =
          std::any_of(source.begin(), source.end(), [&](auto& e) { return e.path == entry.path; });
      if (!taken) source.push_back(std::move(entry));
    }
    std::vector<TreeEntry> destination = source;
    // Zero to two changes, so about a third of the rounds compare equal trees.
    for (int damage = pick(3); damage > 0 && !destination.empty(); --damage) {
      TreeEntry& victim = destination[static_cast<std::size_t>(pick(static_cast<int>(destination.size())))];
      switch (pick(5)) {
        case 0:
          // The distance from the start of the array turns the reference back into an index. The
          // reference is dead after the erase and is not used again.
          destination.erase(destination.begin() + (&victim - destination.data()));
          break;
        case 1:
          // Flips the group's write bit, 0644 to 0664; a second hit on the same entry undoes the
          // first.
          victim.mode ^= 0020;
          break;
        case 2:
          victim.size += 1;
          break;
        case 3:
          victim.mtime += 1;
          break;
        default:
          // A path that is already there would make a duplicate, so then this round of damage
          // changes nothing.
          if (TreeEntry extra = randomEntry(); std::none_of(destination.begin(), destination.end(),
                                                            [&](auto& e) { return e.path == extra.path; }))
            destination.push_back(std::move(extra));
      }
    }
    std::shuffle(destination.begin(), destination.end(), random);
    const auto expected = firstDifference(withoutSockets(source), withoutSockets(destination));
    // Equal summaries must mean that the whole listings show no difference. Damage that hit only
    // sockets has to end here as well.
    if (summarised(source) == summarised(destination)) {
      EXPECT_EQ(expected, std::nullopt) << round;
      continue;
    }
    ++differing;
    // The converse: summaries that differ must stand for a difference that can be named.
    ASSERT_TRUE(expected) << round;
    EXPECT_EQ(describe(source, destination), *expected) << round;
  }
  // Keeps the test from passing on equal trees alone: over 100 of the 600 rounds must have reached
  // the comparison above.
  EXPECT_GT(differing, 100);
}

}  // namespace
}  // namespace vrk::volume
