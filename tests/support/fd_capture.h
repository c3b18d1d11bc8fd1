// Redirects a file descriptor (standard output or error) into a temporary
// file while alive, for tests of what the code writes there.
#pragma once

#include <cstdio>
#include <string>

namespace vrk::test {

// What stdio buffered before the capture is flushed to the old target
// first; the descriptor is put back when the object goes, also when an
// assertion ended the test early.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Everything written so far; ends the capture.
  std::string text();

 private:
  void restore();

  int fd_;
  int saved_;
  std::FILE* file_;
};

}  // namespace vrk::test
