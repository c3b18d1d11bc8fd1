// A file of the tool's own in the temporary directory, gone with the
// object, from which a record is put into the backup path with the copies'
// privilege: sudo's commands, as root, can read it, and the tool, not
// being root, writes nothing of the backup path itself. What it holds
// (the names of a backup's files) is as closed to other users as the
// backup path: mode 0600.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_commands.h"

namespace vrk::volume {

class PrivateFile {
 public:
  // prefix: the start of the file's name, which says whose it is.
  explicit PrivateFile(std::string_view prefix);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // Adds text at the end.
  Status append(std::string_view text);
  // The bytes written so far.
  std::uint64_t size() const { return size_; }
  // Drops what was written after the first size bytes.
  Status truncate(std::uint64_t size);

  // Copies the file to target, synced (dd conv=fsync), with the copies'
  // privilege.
  Status copyTo(const std::string& target, const CopyHost& host, CommandRunner& runner,
                const logger::Logger& logger) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vrk::volume
