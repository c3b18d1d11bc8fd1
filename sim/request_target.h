// The parts of a request target: the path and the decoded query parameters.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kubesim {

struct RequestTarget {
  std::string path;
  std::string query;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of a parameter, if present.
  std::optional<std::string> param(const std::string& key) const;
  bool flag(const std::string& key) const;  // "true" or "1"
  std::vector<std::string> segments() const;
};

RequestTarget parseTarget(const std::string& target);
std::string percentDecode(const std::string& text, bool plusIsSpace);

}  // namespace kubesim
