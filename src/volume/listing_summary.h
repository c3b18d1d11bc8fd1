// A summary of a listing in fixed memory, whatever the number of entries:
// two listings of a good copy have equal summaries, whatever their order.
//
// Entries fall into buckets by a hash of their path. Each bucket holds its
// number of entries and the sums (modulo 2^64) of two 64-bit words of the
// SHA-256 of each entry's path and comparedFields, so a bucket's value does
// not depend on the order of its entries, and two buckets are equal when
// they hold the same entries (but for a collision of SHA-256). Two entries
// of the same path therefore change a summary alike exactly when
// firstDifference finds nothing between them.
//
// A summary of content digests (content_digests.h) is built the same way,
// of files' digests instead of entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volume/tree_listing.h"

namespace vrk::volume {

struct FileDigest;

// How much of the modification times a summary covers: their nanoseconds
// since both tars carry them, whole seconds in the digests of manifests
// written before (which a restore still checks the same way).
enum class TimePrecision { seconds, nanoseconds };

class ListingSummary {
 public:
  static constexpr std::size_t bucketCount = 4096;

  ListingSummary() : ListingSummary(TimePrecision::nanoseconds) {}
  explicit ListingSummary(TimePrecision precision);

  TimePrecision precision() const { return precision_; }

  // Counts a socket apart and leaves it out of everything else: tar does not
  // copy sockets, which belong to running programs.
  void add(const TreeEntry& entry);
  // A regular file's content digest, as an entry of its own kind: a
  // summary holds entries or digests, never both.
  void add(const FileDigest& file);
  // Everything the other summary holds, as if added here: summaries of the
  // parts of a tree add up to the tree's.
  void add(const ListingSummary& other);

  // Entries added, sockets not included.
  std::uint64_t entries() const { return entries_; }
  // Apparent sizes of the regular files.
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t sockets() const { return sockets_; }

  // 64 hex digits standing for every bucket, the same from build to build
  // (for a manifest written by one run and checked by another).
  std::string digest() const;

  // Equal buckets; sockets do not count.
  bool operator==(const ListingSummary& other) const;

  // The buckets that differ between the two summaries, in increasing order.
  std::vector<std::size_t> differingBuckets(const ListingSummary& other) const;

  // Entries of the bucket, sockets not included.
  std::uint64_t bucketEntries(std::size_t bucket) const { return buckets_[bucket].entries; }

  // The bucket of the entries of this path, less than bucketCount.
  static std::size_t bucketOf(std::string_view path);

 private:
  void addEncoded(std::string_view path, std::string_view encoded, std::uint64_t bytes);

  struct Bucket {
    std::uint64_t entries = 0;
    std::uint64_t sum[2] = {0, 0};

    bool operator==(const Bucket&) const = default;
  };

  TimePrecision precision_;
  std::vector<Bucket> buckets_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t sockets_ = 0;
};

// "1234 entries, 5.6 GiB", as describeListing says it.
std::string describeSummary(const ListingSummary& summary);

}  // namespace vrk::volume
