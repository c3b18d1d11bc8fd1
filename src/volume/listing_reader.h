// Reads the output of findListingCommand as it comes, one entry at a time,
// so that a listing of any length needs no more memory than its longest
// record (a record of more than 1 MiB is refused).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/command_runner.h"
#include "util/error.h"
#include "volume/tree_listing.h"

namespace vrk::volume {

// Names the entries of a listing taken from another folder as the other
// side names them. An entry whose path is `from` or begins with `from/` is
// named `to` followed by the rest of its path; with `to` empty, by the rest
// without its leading "/" (and `from` itself by the empty path). An empty
// `from` stands for the folder of the listing itself: every path is then
// prefixed with `to/`, or left as it is when `to` is empty too.
struct PathRename {
  std::string from;
  std::string to;
};

// Puts path as rename names it into out; an error for a path outside the
// rename's `from`. Without a rename, out is path.
Status renamePath(std::string_view path, const PathRename& rename, std::string& out);

class ListingReader final : public host::OutputSink {
 public:
  using Visit = std::function<Status(const TreeEntry&)>;

  // visit is called once per entry, in the order of the output, with the
  // entry renamed; the entry it sees lives until the next call only.
  // onRestart, when given, is called by restart, so that whatever visit
  // gathered can be dropped with the output it came from.
  explicit ListingReader(Visit visit, PathRename rename = {}, std::function<void()> onRestart = {});

  // Reads the complete records that chunk ends, keeping the rest of a
  // record cut anywhere (inside its NULs too) until the next chunk. Fails
  // with visit's error, on a record that cannot be read or is too long, or
  // on a path outside the rename's `from`; the reader must then be
  // restarted before it is written to again.
  Status write(std::string_view chunk) override;

  // Forgets the part of a record read so far and calls onRestart: the
  // output starts again from its beginning.
  void restart() override;

  // Fails when the output ended inside a record ("listing cut after ...").
  Status finish() const;

 private:
  Status take(std::string_view fields, std::string_view linkTarget);

  Visit visit_;
  PathRename rename_;
  std::function<void()> onRestart_;
  // The record begun by the last chunk, and where its first NUL is in it.
  std::string partial_;
  std::size_t fieldsEnd_ = std::string::npos;
  // Reused from entry to entry, so that their strings keep their capacity.
  TreeEntry entry_;
  std::string renamed_;
};

}  // namespace vrk::volume
