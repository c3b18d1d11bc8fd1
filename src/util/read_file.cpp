/*
 * Reads a whole file into a string, in chunks of up to 8192 bytes until read returns 0.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include "util/errno_text.h"

namespace vrk {

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is repeated.
      if (errno == EINTR) continue;
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      return fail("read " + path + ": " + errnoText(err));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace vrk
