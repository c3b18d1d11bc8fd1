#include "volume/listing_summary.h"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "volume/content_digests.h"

namespace vrk::volume {
namespace {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 with one context per thread, reused from entry to entry: setting
// up a context costs more than hashing an entry.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {
    if (!md_ || !context_) broken();
  }

  Sha256Digest of(std::string_view bytes) {
    Sha256Digest out;
    if (EVP_DigestInit_ex2(context_.get(), md_.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context_.get(), out.data(), nullptr) != 1)
      broken();
    return out;
  }

  static Sha256& ofThisThread() {
    thread_local Sha256 sha;
    return sha;
  }

 private:
  // OpenSSL computes SHA-256 without fail unless it is out of memory or
  // installed without its default provider: nothing a caller could handle.
  [[noreturn]] static void broken() {
    std::fputs("vrkctl: OpenSSL cannot compute SHA-256\n", stderr);
    std::abort();
  }

  struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD, MdFree> md_;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

// Little-endian, whatever the machine, so that digests travel.
void appendWord(std::string& out, std::uint64_t value, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint64_t wordAt(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Fixed-width fields first, then the two strings with their lengths: no
// two entries share an encoding. Whole seconds leave the nanoseconds out,
// as the digests of earlier manifests were made.
void encodeEntry(const TreeEntry& entry, TimePrecision precision, std::string& out) {
  const ComparedFields fields = comparedFields(entry);
  out.clear();
  out.push_back(fields.type);
  appendWord(out, fields.mode, 4);
  appendWord(out, fields.uid, 4);
  appendWord(out, fields.gid, 4);
  appendWord(out, fields.size);
  appendWord(out, static_cast<std::uint64_t>(fields.mtime));
  if (precision == TimePrecision::nanoseconds) appendWord(out, fields.mtimeNanoseconds, 4);
  appendWord(out, entry.path.size());
  out.append(entry.path);
  appendWord(out, fields.linkTarget.size());
  out.append(fields.linkTarget);
}

// A kind byte no entry type uses, then the digest, the size and the path.
void encodeDigest(const FileDigest& file, std::string& out) {
  out.assign(1, '#');
  appendWord(out, file.crc, 4);
  appendWord(out, file.size);
  appendWord(out, file.path.size());
  out.append(file.path);
}

}  // namespace

ListingSummary::ListingSummary(TimePrecision precision) : precision_(precision), buckets_(bucketCount) {}

void ListingSummary::add(const TreeEntry& entry) {
  if (entry.type == 's') {
    ++sockets_;
    return;
  }
  thread_local std::string encoded;
  encodeEntry(entry, precision_, encoded);
  addEncoded(entry.path, encoded, entry.type == 'f' ? entry.size : 0);
}

void ListingSummary::add(const FileDigest& file) {
  thread_local std::string encoded;
  encodeDigest(file, encoded);
  addEncoded(file.path, encoded, file.size);
}

void ListingSummary::add(const ListingSummary& other) {
  for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
    buckets_[bucket].entries += other.buckets_[bucket].entries;
    buckets_[bucket].sum[0] += other.buckets_[bucket].sum[0];
    buckets_[bucket].sum[1] += other.buckets_[bucket].sum[1];
  }
  entries_ += other.entries_;
  bytes_ += other.bytes_;
  sockets_ += other.sockets_;
}

void ListingSummary::addEncoded(std::string_view path, std::string_view encoded, std::uint64_t bytes) {
  const Sha256Digest hash = Sha256::ofThisThread().of(encoded);
  Bucket& bucket = buckets_[bucketOf(path)];
  ++bucket.entries;
  bucket.sum[0] += wordAt(hash.data());
  bucket.sum[1] += wordAt(hash.data() + 8);
  ++entries_;
  bytes_ += bytes;
}

std::string ListingSummary::digest() const {
  std::string encoded;
  encoded.reserve(buckets_.size() * 24);
  for (const Bucket& bucket : buckets_) {
    appendWord(encoded, bucket.entries);
    appendWord(encoded, bucket.sum[0]);
    appendWord(encoded, bucket.sum[1]);
  }
  const Sha256Digest hash = Sha256::ofThisThread().of(encoded);
  return fmt::format("{:02x}", fmt::join(hash, ""));
}

bool ListingSummary::operator==(const ListingSummary& other) const {
  return buckets_ == other.buckets_;
}

std::vector<std::size_t> ListingSummary::differingBuckets(const ListingSummary& other) const {
  std::vector<std::size_t> differing;
  for (std::size_t bucket = 0; bucket < bucketCount; ++bucket)
    if (buckets_[bucket] != other.buckets_[bucket]) differing.push_back(bucket);
  return differing;
}

std::size_t ListingSummary::bucketOf(std::string_view path) {
  // FNV-1a, then a finalizer that spreads every bit of it over the top bits
  // taken: a fixed function, so that buckets travel with digests.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  static_assert((bucketCount & (bucketCount - 1)) == 0);
  return static_cast<std::size_t>(hash >> (64 - std::countr_zero(bucketCount)));
}

std::string describeSummary(const ListingSummary& summary) {
  return describeCounts(summary.entries(), summary.bytes());
}

}  // namespace vrk::volume
