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
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    for (std::size_t i = 1; i < field.size(); ++i) size = size << 8 | static_cast<unsigned char>(field[i]);
    return size;
  }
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
      dataLeft_ = (size + block - 1) / block * block;
      if (dataLeft_ == 0) endEntry();
    }
    header_.clear();
  }
  return ended_ ? bytes.size() : taken;
}

void TarBoundary::endEntry() {
  if (describesNext(type_)) return;
  if (--left_ == 0) reached_ = true;
}

}  // namespace kubesim
