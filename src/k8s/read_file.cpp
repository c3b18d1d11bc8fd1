/*
 * Reads a whole file through POSIX calls and turns errno values into the lower-case reasons that
 * end its error texts.
 */
#include "k8s/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vrk::k8s {

std::string errnoText(int errnoValue) {
  std::string text = strerrordesc_np(errnoValue) ? strerrordesc_np(errnoValue) : "unknown error";
  // The unsigned char cast keeps tolower defined for bytes above 127.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      // Saved first because close may itself change errno.
      const int err = errno;
      ::close(fd);
      return fail("read " + path + ": " + errnoText(err));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace vrk::k8s
