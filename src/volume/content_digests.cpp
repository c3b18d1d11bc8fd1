/*
 * Turns the NUL-ended records of cksum into file digests, and names a file that differs once two
 * summaries are known to differ. DigestReader cuts streamed chunks into records and hands each
 * parsed one to its visitor. describeContentDifference reads the source and then the destination
 * again, keeps the files of the chosen buckets, sorts both lists and walks them side by side. That
 * walk depends on the sorting, since digests come in any order.
 */
#include "volume/content_digests.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "util/byte_size.h"
#include "util/quote.h"
#include "volume/listing_difference.h"

namespace vrk::volume {
namespace {

// As ListingReader: a record this long is not one, nor worth holding.
constexpr std::size_t longestDigestRecord = std::size_t{1} << 20;

// The number that begins text, and the blank after it, taken off.
template <class Number>
bool takeNumber(std::string_view& text, Number& out) {
  // A value too large for Number is an error too: 4294967296 does not fit the 32-bit CRC.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
  // Just one blank goes, so a path that itself begins with a blank keeps it.
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

// grown is set but never cleared here, so one flag serves both sides; the returned list is
// complete only if listed holds no error and grown is false.
std::vector<FileDigest> keptDigests(const DigestSource& digests, const ChosenBuckets& buckets,
                                    std::size_t limit, bool& grown, Status& listed) {
  std::vector<FileDigest> kept;
  listed = digests([&](const FileDigest& file) -> Status {
    if (!buckets.chosen.test(ListingSummary::bucketOf(file.path))) return {};
    // With a limit of 2, the third chosen file sets grown and is dropped; reading goes on, since
    // an error here would look like a failed listing.
    if (kept.size() == limit) {
      grown = true;
    } else {
      kept.push_back(file);
    }
    return {};
  });
  std::ranges::sort(kept, {}, &FileDigest::path);
  return kept;
}

std::string describeDigest(const FileDigest& file) {
  return fmt::format("cksum {} {}", file.crc, file.size);
}

// Merges two lists sorted by path: with a, c on the source and a, b, c on the destination, c meets
// b, and b is reported as not on the source.
std::optional<std::string> firstContentDifference(const std::vector<FileDigest>& source,
                                                  const std::vector<FileDigest>& destination,
                                                  const SideNames& sides) {
  auto s = source.begin();
  auto d = destination.begin();
  while (s != source.end() || d != destination.end()) {
    if (d == destination.end() || (s != source.end() && s->path < d->path))
      return fmt::format("{}: missing {}", quote(s->path), sides.destination);
    if (s == source.end() || d->path < s->path)
      return fmt::format("{}: not {}", quote(d->path), sides.source);
    // The paths are equal here, so the CRC or the size differs.
    if (*s != *d) {
      return fmt::format("{}: content differs: {} {}, {} {}", quote(s->path), describeDigest(*s),
                         sides.source, describeDigest(*d), sides.destination);
    }
    ++s, ++d;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> digestCommand(const std::vector<std::string>& roots) {
  std::vector<std::string> argv = {"find"};
  argv.insert(argv.end(), roots.begin(), roots.end());
  // The + hands many paths to one cksum run, in place of one process per file.
  argv.insert(argv.end(), {"-type", "f", "-exec", "cksum", "-z", "{}", "+"});
  return argv;
}

std::string digestRecord(const FileDigest& file) {
  std::string record = fmt::format("{} {} ", file.crc, file.size);
  record.append(file.path);
  record.push_back('\0');
  return record;
}

DigestReader::DigestReader(Visit visit, PathRename rename, std::function<void()> onRestart)
    : visit_(std::move(visit)), rename_(std::move(rename)), onRestart_(std::move(onRestart)) {}

Status DigestReader::write(std::string_view chunk) {
  for (std::size_t end; (end = chunk.find('\0')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
    Status taken;
    // A record that lies whole in the chunk is parsed in place; one split as "1 2 a" and "b" is
    // joined in partial_ first.
    if (partial_.empty()) {
      taken = take(chunk.substr(0, end));
    } else {
      partial_.append(chunk.substr(0, end));
      taken = take(partial_);
      partial_.clear();
    }
    if (!taken) return taken;
  }
  partial_.append(chunk);
  // Bounds the memory held for input in which no NUL arrives.
  if (partial_.size() > longestDigestRecord) {
    return fail(fmt::format("unreadable digest of more than {} bytes: {}...", longestDigestRecord,
                            quote(std::string_view(partial_).substr(0, 64))));
  }
  return {};
}

void DigestReader::restart() {
  partial_.clear();
  // The output begins anew, so its header must be accepted again.
  first_ = true;
  if (onRestart_) onRestart_();
}

// Meant for after the last write: bytes still held then are a record whose NUL never came.
Status DigestReader::finish() const {
  if (partial_.empty()) return {};
  return fail("digests cut after " + quote(partial_));
}

Status DigestReader::take(std::string_view record) {
  // Cleared before the comparison, so a header further on is parsed as a digest and refused.
  const bool first = std::exchange(first_, false);
  if (first && record == digestRecordHeader) return {};
  std::string_view rest = record;
  if (!takeNumber(rest, file_.crc) || !takeNumber(rest, file_.size) || rest.empty())
    return fail("unreadable digest " + quote(record));
  if (auto renamed = renamePath(rest, rename_, file_.path); !renamed) return renamed;
  // file_ is reused for the next record, so a visitor must copy what it keeps.
  return visit_(file_);
}

Result<std::string> describeContentDifference(const ListingSummary& source, const ListingSummary& destination,
                                              const DigestSource& sourceDigests,
                                              const DigestSource& destinationDigests, SideNames sides,
                                              std::size_t limit) {
  const ChosenBuckets buckets = chooseBuckets(source, destination, limit);
  bool grown = false;
  if (buckets.kept > 0) {
    Status listed;
    const auto sourceKept = keptDigests(sourceDigests, buckets, limit, grown, listed);
    if (!listed) return std::unexpected(listed.error());
    const auto destinationKept = keptDigests(destinationDigests, buckets, limit, grown, listed);
    if (!listed) return std::unexpected(listed.error());
    // Past the limit a list lacks files, and one merely dropped would be reported as missing.
    if (!grown) {
      if (auto first = firstContentDifference(sourceKept, destinationKept, sides)) return *first;
    }
  }
  const std::string counts = fmt::format("{} files {}, {} {}", source.entries(), sides.source,
                                         destination.entries(), sides.destination);
  if (buckets.kept == 0 && buckets.differing > 0)
    return fmt::format("the files that differ are too many to name one ({})", counts);
  return fmt::format("the contents differ, but no file did when read again ({})", counts);
}

std::string describeContent(const ListingSummary& digests) {
  return fmt::format("{} file{}, {}", digests.entries(), digests.entries() == 1 ? "" : "s",
                     describeBytes(digests.bytes()));
}

}  // namespace vrk::volume
