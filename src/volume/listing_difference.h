// Names the first difference between two trees whose summaries differ,
// without holding either listing whole: each side is listed once more, and
// only the entries of buckets whose summaries differ are kept. Buckets with
// equal summaries hold equal entries, so the first difference among the
// kept entries is the first difference of the whole trees.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <string>

#include "util/error.h"
#include "volume/listing_summary.h"
#include "volume/tree_listing.h"

namespace vrk::volume {

using EntryVisit = std::function<Status(const TreeEntry&)>;

// Lists one side again, calling visit once per entry, in any order, named
// as when it was summarised. An error of visit is returned as it is.
using EntrySource = std::function<Status(const EntryVisit& visit)>;

// The entries that differingEntries keeps, sorted by path, sockets left out.
struct DifferingEntries {
  TreeListing source;
  TreeListing destination;
  // Buckets whose summaries differ, and those of them kept. Only when every
  // one was kept is the first difference of these entries the first of the
  // whole trees; otherwise it is a real difference still.
  std::size_t bucketsDiffering = 0;
  std::size_t bucketsKept = 0;
  // Whether a side listed more entries than its summary counted in the
  // buckets kept (the tree changed since), the excess left out.
  bool grown = false;
};

// The buckets whose entries are kept to name a difference: the first
// buckets, in bucket order, in which the summaries differ and that fit
// within limit entries per side by the summaries' counts (a bucket that
// does not fit is passed over for smaller ones after it).
struct ChosenBuckets {
  std::bitset<ListingSummary::bucketCount> chosen;
  std::size_t differing = 0;
  std::size_t kept = 0;
};
ChosenBuckets chooseBuckets(const ListingSummary& source, const ListingSummary& destination,
                            std::size_t limit);

// Lists each side once more and keeps the entries of the buckets in which
// the summaries differ: the first such buckets, in bucket order, that fit
// within limit entries per side by the summaries' counts (a bucket that
// does not fit is passed over for smaller ones after it). At most limit
// entries are kept per side. When the summaries are equal, nothing is
// listed. An error of either source is returned as it is.
Result<DifferingEntries> differingEntries(const ListingSummary& source, const ListingSummary& destination,
                                          const EntrySource& sourceEntries,
                                          const EntrySource& destinationEntries, std::size_t limit = 50000);

// The first difference among differingEntries, as firstDifference says it
// ("\"a/b\": missing on the destination", "\"x\": mode 0644 on the source,
// 0600 on the destination"). When no difference is found among them (no
// differing bucket fits within limit, or the trees changed since they were
// summarised), a text with the counts of both sides.
Result<std::string> describeDifference(const ListingSummary& source, const ListingSummary& destination,
                                       const EntrySource& sourceEntries,
                                       const EntrySource& destinationEntries, std::size_t limit = 50000);

}  // namespace vrk::volume
