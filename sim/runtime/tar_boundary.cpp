/*
 * Reads a tar archive from chunks of any size, collecting one 512-byte header at a time and then
 * counting down the padded data that follows it. TarBoundary counts finished entries to find where
 * a cut may fall; TarByteFlip also gathers the data of long-name and pax headers, so that it knows
 * the next entry's real name before choosing a target. Both keep their place in header_ and
 * dataLeft_ between calls, so the chunks must arrive in order and without gaps.
 */
#include "kubesim/runtime/tar_boundary.h"

#include <algorithm>

namespace kubesim {
namespace {

constexpr std::size_t block = 512;

// The size field of a header: octal digits, or base-256 when its first
// byte has the high bit set (GNU tar's form for large files).
std::uint64_t headerSize(std::string_view header) {
  const std::string_view field = header.substr(124, 12);
  std::uint64_t size = 0;
  // The base-256 number is big-endian, so each byte shifts the earlier ones up by eight bits.
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    for (std::size_t i = 1; i < field.size(); ++i) size = size << 8 | static_cast<unsigned char>(field[i]);
    return size;
  }
  // Padding such as spaces and NULs is skipped: "00000001750" gives 1000.
  for (char digit : field) {
    if (digit >= '0' && digit <= '7') size = size * 8 + static_cast<std::uint64_t>(digit - '0');
  }
  return size;
}

// Headers that describe the entry after them rather than being one: GNU
// long names and link targets, pax extended headers.
bool describesNext(char type) {
  return type == 'L' || type == 'K' || type == 'x' || type == 'g';
}

// A header's name: GNU's and POSIX's prefix field joined to it (ustar
// magic), or the name field alone.
std::string headerName(std::string_view header) {
  // A field that fills its whole width has no NUL; find then gives npos and the full width is
  // kept.
  const auto field = [&](std::size_t at, std::size_t size) {
    const std::string_view text = header.substr(at, size);
    return std::string(text.substr(0, text.find('\0')));
  };
  std::string name = field(0, 100);
  if (header.substr(257, 6) == std::string_view("ustar\0", 6)) {
    const std::string prefix = field(345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  return name;
}

// The value of a pax header's record, empty when it has none:
// "LEN key=value\n" records one after the other.
std::string paxValue(std::string_view records, std::string_view key) {
  // LEN counts the whole record, its own digits, space and newline included. In "18
  // path=dir/a.txt\n", 15 characters remain after "18 ", and 15 - 4 - 2 leaves the 9 of
  // "dir/a.txt".
  while (!records.empty()) {
    std::size_t length = 0;
    for (char digit : records.substr(0, records.find(' '))) length = length * 10 + (digit - '0');
    // A zero length would never advance the loop, and one past the end means a truncated record.
    if (length == 0 || length > records.size()) return {};
    std::string_view record = records.substr(0, length);
    records.remove_prefix(length);
    record.remove_prefix(record.find(' ') + 1);
    if (record.starts_with(key) && record.size() > key.size() && record[key.size()] == '=')
      return std::string(record.substr(key.size() + 1, record.size() - key.size() - 2));
  }
  return {};
}

}  // namespace

std::size_t TarBoundary::before(std::string_view bytes) {
  if (reached_) return 0;
  std::size_t taken = 0;
  while (taken < bytes.size() && !reached_ && !ended_) {
    const std::string_view rest = bytes.substr(taken);
    if (dataLeft_ > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, rest.size()));
      taken += step;
      dataLeft_ -= step;
      if (dataLeft_ == 0) endEntry();
      continue;
    }
    const std::size_t step = std::min(block - header_.size(), rest.size());
    header_.append(rest.substr(0, step));
    taken += step;
    if (header_.size() < block) continue;
    if (header_.find_first_not_of('\0') == std::string::npos) {
      ended_ = true;
    } else {
      type_ = header_[156];
      const std::uint64_t size = headerSize(header_);
      // Data is padded to whole blocks: a size of 1000 leaves 1024 bytes to pass.
      dataLeft_ = (size + block - 1) / block * block;
      if (dataLeft_ == 0) endEntry();
    }
    header_.clear();
  }
  // After the end-of-archive block everything passes, trailing padding included.
  return ended_ ? bytes.size() : taken;
}

void TarByteFlip::apply(char* bytes, std::size_t size) {
  std::size_t taken = 0;
  while (taken < size && !flipped_ && !ended_) {
    if (dataLeft_ > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, size - taken));
      const std::uint64_t offset = (dataSize_ + block - 1) / block * block - dataLeft_;
      if (target_ && offset == 0) {
        // Flipping a bit always changes the byte but not the size, and tar's header checksum does
        // not cover data.
        bytes[taken] = static_cast<char>(bytes[taken] ^ 0x01);
        flipped_ = true;
      }
      if (describesNext(type_) && offset < dataSize_) {
        // Padding stays out of meta_: for 20 bytes of data in a 512-byte block, only 20 are kept.
        const std::uint64_t useful = std::min<std::uint64_t>(step, dataSize_ - offset);
        meta_.append(bytes + taken, static_cast<std::size_t>(useful));
      }
      taken += step;
      dataLeft_ -= step;
      if (dataLeft_ == 0) endData();
      continue;
    }
    const std::size_t step = std::min(block - header_.size(), size - taken);
    header_.append(bytes + taken, step);
    taken += step;
    if (header_.size() == block) startEntry();
  }
}

void TarByteFlip::startEntry() {
  if (header_.find_first_not_of('\0') == std::string::npos) {
    ended_ = true;
    return;
  }
  type_ = header_[156];
  dataSize_ = headerSize(header_);
  dataLeft_ = (dataSize_ + block - 1) / block * block;
  meta_.clear();
  // A describing header leaves nextName_ and nextSparse_ in place, so they last until the entry
  // they belong to and are reset there.
  if (!describesNext(type_)) {
    const std::string name = nextName_.empty() ? headerName(header_) : nextName_;
    const bool regular = type_ == '0' || type_ == '\0' || type_ == '7';
    target_ = regular && !nextSparse_ && dataSize_ > 0 && wanted(name);
    nextName_.clear();
    nextSparse_ = false;
  }
  header_.clear();
  if (dataLeft_ == 0) endData();
}

void TarByteFlip::endData() {
  if (type_ == 'L') nextName_ = meta_.substr(0, meta_.find('\0'));
  if (type_ == 'x') {
    if (std::string path = paxValue(meta_, "path"); !path.empty()) nextName_ = std::move(path);
    nextSparse_ = !paxValue(meta_, "GNU.sparse.major").empty() ||
                  !paxValue(meta_, "GNU.sparse.map").empty() || !paxValue(meta_, "GNU.sparse.size").empty();
  }
  meta_.clear();
}

bool TarByteFlip::wanted(std::string_view name) const {
  if (member_.empty() || name == member_) return true;
  // Member "a.txt" matches "dir/a.txt" but not "data.txt", where the character before the suffix
  // is "t".
  return name.size() > member_.size() && name.ends_with(member_) &&
         name[name.size() - member_.size() - 1] == '/';
}

void TarBoundary::endEntry() {
  if (describesNext(type_)) return;
  // left_ cannot wrap below zero, because before() returns early once the boundary is reached, as
  // it is from the start for 0 entries.
  if (--left_ == 0) reached_ = true;
}

}  // namespace kubesim
