/*
 * Points the descriptor at a temporary file with dup2 and keeps a duplicate of the old target to
 * put back.
 */
#include "support/fd_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vrk::test {

FdCapture::FdCapture(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile()) {
  if (saved_ < 0 || !file_) throw std::runtime_error(std::string("cannot capture: ") + std::strerror(errno));
  std::fflush(nullptr);  // what stdio buffered before is not ours
  dup2(fileno(file_), fd_);
}

FdCapture::~FdCapture() {
  restore();
  std::fclose(file_);
}

std::string FdCapture::text() {
  restore();
  std::string out;
  std::rewind(file_);
  for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
  return out;
}

void FdCapture::restore() {
  if (saved_ < 0) return;
  // Flushed while fd_ still leads to the file; later, buffered output would land in the old
  // target.
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  // Marks the capture as ended, so text may be called again.
  saved_ = -1;
}

}  // namespace vrk::test
