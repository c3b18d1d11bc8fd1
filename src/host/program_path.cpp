/*
 * Resolves a command name to a file by testing candidates on disk, one search folder after the
 * other, so the answer holds only for the moment of the call.
 */
#include "host/program_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vrk::host {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts; AT_EACCESS tests the
  // effective user and group, as exec does.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The C library's search path when PATH is unset.
std::string defaultPath() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  // The size confstr reports includes the terminating NUL, which must not stay in the string.
  path.resize(size - 1);
  return path;
}

}  // namespace

std::string programPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? path : std::string();
  }
  const char* env = ::getenv("PATH");
  const std::string search = env != nullptr ? std::string(env) : defaultPath();
  for (std::size_t begin = 0;;) {
    // Without a further colon, find gives npos and min turns it into the end of the text. In
    // "/bin::/usr/bin" the second round has begin and end both 5, an empty folder.
    const std::size_t end = std::min(search.find(':', begin), search.size());
    const std::string folder = search.substr(begin, end - begin);
    std::string path = (folder.empty() ? std::string(".") : folder) + "/" + std::string(name);
    if (isExecutableFile(path)) return path;
    // Tested after the probe, so that the last entry is tried too.
    if (end == search.size()) return {};
    begin = end + 1;
  }
}

}  // namespace vrk::host
