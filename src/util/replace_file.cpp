#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "util/errno_text.h"
#include "util/write_all.h"

namespace vrk {
namespace {

// What the new file takes over.
struct Ownership {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Fills the new file and gives it its mode and owner; the caller removes it
// on failure.
Status fill(int fd, const std::string& name, std::string_view content, const Ownership& owner) {
  if (auto written = writeAll(fd, content); !written)
    return fail("write " + name + ": " + written.error().message());
  if (::fchmod(fd, owner.mode & 07777) != 0) return fail("chmod " + name + ": " + errnoText(errno));
  // Only root may give a file away; for anyone else the new file stays theirs.
  if (owner.uid != ::geteuid() || owner.gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(fd, owner.uid, owner.gid);
  }
  if (::fsync(fd) != 0) return fail("sync " + name + ": " + errnoText(errno));
  return {};
}

// The rename reaches the disk with the folder's entry.
void syncFolder(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status writeOver(const std::string& target, std::string_view content, const Ownership& owner) {
  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("open " + temp + ": " + errnoText(errno));
  Status filled = fill(fd, temp, content, owner);
  if (::close(fd) != 0 && filled) filled = fail("close " + temp + ": " + errnoText(errno));
  if (filled && ::rename(temp.c_str(), target.c_str()) != 0) {
    filled = fail("rename " + temp + " " + target + ": " + errnoText(errno));
  }
  if (!filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  syncFolder(target);
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view content) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return fail("open " + path + ": " + errnoText(errno));
  const std::string target = resolved;
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return fail("stat " + target + ": " + errnoText(errno));
  return writeOver(target, content, {old.st_mode, old.st_uid, old.st_gid});
}

Status putFile(const std::string& path, std::string_view content, mode_t mode) {
  return writeOver(path, content, {mode, ::geteuid(), ::getegid()});
}

}  // namespace vrk
