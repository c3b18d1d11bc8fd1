// Redirects a file descriptor (standard output or error) into a temporary
// file while alive, for tests of what the code writes there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vrk::test {

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile()) {
    std::fflush(nullptr);  // what stdio buffered before is not ours
    dup2(fileno(file_), fd_);
  }
  ~FdCapture() {
    restore();
    std::fclose(file_);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Everything written so far; ends the capture.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_;
  std::FILE* file_;
};

}  // namespace vrk::test
