// A bearer token kept in a file that its owner replaces from time to time
// (a projected service account token): read again at most once a minute.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/error.h"

namespace vrk::k8s {

class TokenFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // fallback is sent while the file cannot be read and no read has succeeded.
  TokenFile(std::string path, std::string fallback, Clock clock = std::chrono::steady_clock::now);

  // The token to send: the file's content without surrounding white space,
  // read again once the last read is 50 seconds old; the last good value
  // (or the fallback) when a read fails or the file is empty.
  std::string token();

  // Reads the file now; "read empty token from file \"<path>\"" when empty.
  Result<std::string> read() const;

 private:
  std::string path_;
  std::string fallback_;
  Clock clock_;
  std::mutex mutex_;
  std::optional<std::string> cached_;
  std::chrono::steady_clock::time_point validUntil_{};
};

}  // namespace vrk::k8s
