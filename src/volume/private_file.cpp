/*
 * Creates a temporary file, writes it through one descriptor and has dd copy it by its path. The
 * constructor reports no failure: fd_ stays negative, and append, truncate and copyTo each return
 * the error. The destructor closes and unlinks the file.
 */
#include "volume/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/errno_text.h"
#include "util/temporary_folder.h"
#include "util/write_all.h"
#include "volume/exec_command.h"

namespace vrk::volume {

PrivateFile::PrivateFile(std::string_view prefix) {
  path_ = temporaryFolder();
  path_.append("/").append(prefix).append("-XXXXXX");
  // mkostemp writes the final name over the X's in path_. On failure path_ is emptied, so that the
  // destructor unlinks nothing.
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) path_.clear();
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status PrivateFile::append(std::string_view text) {
  if (fd_ < 0) return fail("cannot create a temporary file: " + errnoText(errno));
  if (auto written = writeAll(fd_, text); !written)
    return fail("cannot write " + path_ + ": " + written.error().message());
  size_ += text.size();
  return {};
}

Status PrivateFile::truncate(std::uint64_t size) {
  if (fd_ < 0) return fail("cannot create a temporary file: " + errnoText(errno));
  const auto at = static_cast<off_t>(size);
  // ftruncate leaves the write position alone. After 100 bytes cut to 60, the next append would
  // otherwise land at 100, with zero bytes from 60 to 99.
  if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) != at)
    return fail("cannot truncate " + path_ + ": " + errnoText(errno));
  size_ = size;
  return {};
}

Status PrivateFile::copyTo(const std::string& target, const CopyHost& host, CommandRunner& runner,
                           const logger::Logger& logger) const {
  if (fd_ < 0) return fail("cannot create a temporary file: " + errnoText(errno));
  return runStep(hostCommand(host, {"dd", "if=" + path_, "of=" + target, "conv=fsync", "status=none"}),
                 runner, logger);
}

}  // namespace vrk::volume
