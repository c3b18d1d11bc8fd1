/*
 * Finds an entry to name when two summaries differ. describeDifference calls differingEntries,
 * which picks buckets by the summaries' counts alone, then lists the source and the destination
 * again and keeps the entries of those buckets. Both listings report through the same grown flag,
 * which decides whether the kept entries can be compared.
 */
#include "volume/listing_difference.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vrk::volume {
namespace {

using BucketSet = std::bitset<ListingSummary::bucketCount>;

// Keeps the entries of the chosen buckets, no more than limit of them.
Status keepEntries(const EntrySource& entries, const BucketSet& chosen, std::size_t limit, TreeListing& kept,
                   bool& grown) {
  auto listed = entries([&](const TreeEntry& entry) -> Status {
    // Summaries count sockets outside the buckets, so keeping them here could use up a limit that
    // was worked out without them.
    if (entry.type == 's' || !chosen.test(ListingSummary::bucketOf(entry.path))) return {};
    // The chosen buckets fit within limit when summarised, so an entry beyond it means that the
    // tree has grown. The listing still runs to its end.
    if (kept.entries.size() == limit) {
      grown = true;
    } else {
      kept.entries.push_back(entry);
    }
    return {};
  });
  std::sort(kept.entries.begin(), kept.entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return listed;
}

}  // namespace

ChosenBuckets chooseBuckets(const ListingSummary& source, const ListingSummary& destination,
                            std::size_t limit) {
  ChosenBuckets buckets;
  std::uint64_t sourceCount = 0;
  std::uint64_t destinationCount = 0;
  const std::vector<std::size_t> differing = source.differingBuckets(destination);
  buckets.differing = differing.size();
  for (const std::size_t bucket : differing) {
    const std::uint64_t s = sourceCount + source.bucketEntries(bucket);
    const std::uint64_t d = destinationCount + destination.bucketEntries(bucket);
    // Both sides must fit, and a bucket passed over adds nothing to the totals. With limit 10 and
    // buckets of 6, 7 and 3 entries, the first is taken, the second would make 13 and is skipped,
    // and the third makes 9 and is taken.
    if (s > limit || d > limit) continue;
    buckets.chosen.set(bucket);
    ++buckets.kept;
    sourceCount = s, destinationCount = d;
  }
  return buckets;
}

Result<DifferingEntries> differingEntries(const ListingSummary& source, const ListingSummary& destination,
                                          const EntrySource& sourceEntries,
                                          const EntrySource& destinationEntries, std::size_t limit) {
  DifferingEntries kept;
  const ChosenBuckets buckets = chooseBuckets(source, destination, limit);
  kept.bucketsDiffering = buckets.differing;
  kept.bucketsKept = buckets.kept;
  if (kept.bucketsKept == 0) return kept;
  if (auto listed = keepEntries(sourceEntries, buckets.chosen, limit, kept.source, kept.grown); !listed)
    return std::unexpected(listed.error());
  if (auto listed = keepEntries(destinationEntries, buckets.chosen, limit, kept.destination, kept.grown);
      !listed)
    return std::unexpected(listed.error());
  return kept;
}

Result<std::string> describeDifference(const ListingSummary& source, const ListingSummary& destination,
                                       const EntrySource& sourceEntries,
                                       const EntrySource& destinationEntries, std::size_t limit) {
  auto kept = differingEntries(source, destination, sourceEntries, destinationEntries, limit);
  if (!kept) return std::unexpected(kept.error());
  // Once entries have been left out, one of them could look missing on that side, so no difference
  // is named from such lists.
  if (!kept->grown) {
    if (auto first = firstDifference(kept->source, kept->destination)) return *first;
  }
  const std::string counts =
      fmt::format("{} entries on the source, {} on the destination", source.entries(), destination.entries());
  // Nothing was listed in this case: a single differing bucket of 60000 entries, for example,
  // exceeds a limit of 50000.
  if (kept->bucketsKept == 0 && kept->bucketsDiffering > 0)
    return fmt::format("the entries that differ are too many to name one ({})", counts);
  return fmt::format("the trees differ, but no entry did when listed again ({})", counts);
}

}  // namespace vrk::volume
