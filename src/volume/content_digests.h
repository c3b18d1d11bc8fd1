// Digests of the content of copied regular files, taken on both sides of a
// copy and compared, so that a byte changed on the way or at rest (bit rot,
// an edit that kept the size and time, a faulty transfer) cannot pass for
// a good copy: the listings of tree_listing.h see metadata only.
//
// Both sides run coreutils' cksum (a CRC-32 that reads a GiB in a fifth of
// a second, where SHA-256 takes three): what must be caught is an accident,
// not a forgery, and CRC-32 catches every change of up to 32 bits in a row
// and any other with a chance of 1 in 2^32. A digest is read as it streams
// into a ListingSummary, so the memory does not grow with the number of
// files; only a difference reads both sides once more to name the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_runner.h"
#include "util/error.h"
#include "volume/listing_reader.h"
#include "volume/listing_summary.h"

namespace vrk::volume {

struct FileDigest {
  std::string path;  // named as the listings name entries
  std::uint32_t crc = 0;
  std::uint64_t size = 0;

  bool operator==(const FileDigest&) const = default;
};

// The argument vector that prints the digest of every regular file below
// roots (paths relative to the command's working directory, or absolute):
// find ROOTS... -type f -exec cksum -z {} +, one "CRC SIZE PATH\0" record
// per file (no name is escaped, a NUL cannot occur in one).
std::vector<std::string> digestCommand(const std::vector<std::string>& roots);

// The record of a copy's digests kept with the backup: a first record
// (this text and a NUL) that names the format, then cksum's records, the
// paths named as in the pod.
inline constexpr std::string_view digestRecordHeader = "vrkctl content digests 1: cksum CRC-32";

// One digest as the record and cksum write it.
std::string digestRecord(const FileDigest& file);

// Reads cksum's records as they come, each renamed; the record's header is
// taken when it comes first. An error on a record that is not one (or is
// longer than 1 MiB), or on visit's error.
class DigestReader final : public host::OutputSink {
 public:
  using Visit = std::function<Status(const FileDigest&)>;

  explicit DigestReader(Visit visit, PathRename rename = {}, std::function<void()> onRestart = {});

  Status write(std::string_view chunk) override;
  void restart() override;

  // Fails when the output ended inside a record.
  Status finish() const;

 private:
  Status take(std::string_view record);

  Visit visit_;
  PathRename rename_;
  std::function<void()> onRestart_;
  std::string partial_;
  bool first_ = true;
  FileDigest file_;
  std::string renamed_;
};

// Reads one side's digests again, calling visit once per file, in any order.
using DigestSource = std::function<Status(const std::function<Status(const FileDigest&)>& visit)>;

// How a difference names the two sides.
struct SideNames {
  std::string_view source = "on the source";
  std::string_view destination = "on the destination";
};

// The first file, by path, whose digest differs between two sides whose
// summaries (of digests) differ ("\"a/b\": content differs: cksum 1 2 on the
// source, 3 2 on the destination"); a text with both sides' counts when the
// difference cannot be named. Only the differing buckets are kept, as
// describeDifference keeps them.
Result<std::string> describeContentDifference(const ListingSummary& source, const ListingSummary& destination,
                                              const DigestSource& sourceDigests,
                                              const DigestSource& destinationDigests, SideNames sides = {},
                                              std::size_t limit = 50000);

// "12 files, 3.4 MiB": a summary of digests.
std::string describeContent(const ListingSummary& digests);

}  // namespace vrk::volume
