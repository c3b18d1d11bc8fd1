// What tar says of the attributes it could not carry. GNU tar exits 0 when
// it cannot read or set an extended attribute or an ACL (a file system that
// holds none, or no user.* attributes, or a caller without the right): its
// warnings on standard error are all that tells of the loss, so the copies
// hand their standard error to a LostAttributes and fail on what it found.
//
// The messages read, as GNU tar 1.34 words them (the remote tar's come
// through kubectl unchanged), the file names as they are, newlines included:
//   tar: setxattrat: Cannot set 'user.x' extended attribute for file './f': REASON
//   tar: acl_set_file_at: Cannot set POSIX ACLs for file './f': REASON
//   tar: acl_delete_def_file_at: Cannot drop default POSIX ACLs for file './d': REASON
//   tar: ./f: Cannot lgetxattrat: REASON   (and the other calls that read them)
// The unpacking tar sets an ACL to every entry, one from its mode where the
// archive has none, and warns for each when the file system knows no ACLs
// ("Operation not supported"): nothing is lost by that, since the archive
// carries every ACL as its system.posix_acl_* attribute too, and a file
// system that cannot hold an ACL refuses that attribute by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_runner.h"
#include "util/error.h"

namespace vrk::volume {

class LostAttributes final : public host::OutputSink {
 public:
  // Reads the messages the chunk completes; never refuses one.
  Status write(std::string_view chunk) override;
  void restart() override;

  // Success when tar told of no attribute lost; otherwise the first one,
  // naming the file and the attribute, and how many more tar told of.
  Status verdict() const;

 private:
  void take(std::string_view message);

  // The line begun, or a message whose file name went on past a newline.
  std::string pending_;
  std::optional<std::string> first_;
  std::uint64_t more_ = 0;
};

}  // namespace vrk::volume
