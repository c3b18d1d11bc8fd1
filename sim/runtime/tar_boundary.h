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

// Follows a tar archive as it streams by and changes one byte of a file's
// content: the first byte of the data of the first regular file with data
// (of the member named, when one is), the archive staying well formed, as
// a faulty disk or network might leave it. Sparse files are passed over:
// their data holds a map of their holes.
class TarByteFlip {
 public:
  // member: empty for any file, else the file whose name in the archive is
  // member or ends with "/" followed by it.
  explicit TarByteFlip(std::string member) : member_(std::move(member)) {}

  // Passes the next bytes of the archive, changing the byte in place when
  // it is among them.
  void apply(char* bytes, std::size_t size);

  bool flipped() const { return flipped_; }

 private:
  void startEntry();
  void endData();
  bool wanted(std::string_view name) const;

  std::string member_;
  bool flipped_ = false;
  bool ended_ = false;
  std::string header_;
  std::uint64_t dataLeft_ = 0;  // bytes of the entry's data blocks still to come
  std::uint64_t dataSize_ = 0;
  char type_ = '0';
  bool target_ = false;      // the entry whose first data byte changes
  std::string meta_;         // the data of a long name or pax header
  std::string nextName_;     // the name such a header gave the next entry
  bool nextSparse_ = false;  // a pax header said the next entry is sparse
};

}  // namespace kubesim
