#include "transport/token_file.h"

#include "util/read_file.h"

namespace vrk::k8s {
namespace {

// A read is trusted for a minute, less a margin so that a token about to be
// replaced is not sent at the last moment.
constexpr auto readLifetime = std::chrono::seconds(60) - std::chrono::seconds(10);

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

TokenFile::TokenFile(std::string path, std::string fallback, Clock clock)
    : path_(std::move(path)), fallback_(trimmed(fallback)), clock_(std::move(clock)) {}

Result<std::string> TokenFile::read() const {
  auto content = readFile(path_);
  if (!content) return std::unexpected(content.error());
  std::string token = trimmed(*content);
  if (token.empty()) return fail("read empty token from file \"" + path_ + "\"");
  return token;
}

std::string TokenFile::token() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (cached_ && now < validUntil_) return *cached_;
  if (auto fresh = read()) {
    cached_ = std::move(*fresh);
    validUntil_ = now + readLifetime;
    return *cached_;
  }
  return cached_ ? *cached_ : fallback_;
}

}  // namespace vrk::k8s
