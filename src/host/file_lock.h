// An exclusive lock on a file or a directory for as long as the object
// lives: flock on a descriptor of the tool's own, which no child inherits,
// so the kernel releases it when the tool ends, however it ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

#include "util/error.h"

namespace vrk::host {

// The process that holds a lock, as the kernel tells it.
struct LockHolder {
  pid_t pid = 0;
  std::string started;  // RFC 3339, UTC; empty when unknown
};

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // What taking a lock found.
  struct Busy {
    std::optional<LockHolder> holder;  // nullopt when the kernel does not say (another namespace)
  };

  // What the lock is taken on. A file is opened without following a link
  // in its place; a directory is opened as its path names it, links
  // followed, so that every path to it names the same lock.
  enum class Target { file, directory };

  // Takes the lock on the existing file or directory without waiting: the
  // lock, a Busy when another process holds it, or an error naming the
  // path.
  static Result<std::variant<FileLock, Busy>> take(const std::string& path, Target target = Target::file);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The holder of the flock on the file with this device and inode, from the
// lines of /proc/locks given; its start time from procRoot (/proc).
std::optional<LockHolder> lockHolder(const std::string& locks, dev_t device, ino_t inode,
                                     const std::string& procRoot = "/proc");

}  // namespace vrk::host
