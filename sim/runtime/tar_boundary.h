// Follows a tar archive as it streams by and finds where its Nth entry
// ends: the point at which a cut leaves an archive that GNU tar extracts
// without complaint (no end-of-archive blocks are needed), missing only the
// entries after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kubesim {

class TarBoundary {
 public:
  // The boundary after entries entries (0: before the first).
  explicit TarBoundary(std::uint64_t entries) : left_(entries) {}

  // How many of these next bytes of the archive come before the boundary:
  // all of them while it is further on, none once it has been passed.
  std::size_t before(std::string_view bytes);

  // Whether the boundary has been reached.
  bool reached() const { return reached_; }

 private:
  void endEntry();

  std::uint64_t left_;
  bool reached_ = left_ == 0;
  bool ended_ = false;          // the end-of-archive block was seen: no boundary follows
  std::string header_;          // the header block read so far
  std::uint64_t dataLeft_ = 0;  // bytes of the current entry's data blocks still to come
  char type_ = '0';
};

}  // namespace kubesim
