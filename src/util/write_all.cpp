/*
 * Calls write until nothing is left, dropping the written part from the front of the view each
 * time and retrying on EINTR.
 */
#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "util/errno_text.h"

namespace vrk {

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vrk
