/*
 * Splits a raw request target into a decoded path and query parameters, then answers lookups on
 * them. The query is cut at its separators before its parts are decoded, so an escaped & or =
 * stays inside its key or value.
 */
#include "kubesim/request_target.h"

#include <cctype>

namespace kubesim {

// A malformed escape is kept as it stands: %2F becomes /, but %2 or %zz passes through unchanged.
std::string percentDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

RequestTarget parseTarget(const std::string& target) {
  RequestTarget parsed;
  size_t question = target.find('?');
  // A plus sign means a space only in the query, so the path keeps it.
  parsed.path = percentDecode(target.substr(0, question), false);
  if (question == std::string::npos) return parsed;
  parsed.query = target.substr(question + 1);
  size_t start = 0;
  while (start < parsed.query.size()) {
    size_t end = parsed.query.find('&', start);
    if (end == std::string::npos) end = parsed.query.size();
    std::string pair = parsed.query.substr(start, end - start);
    // a=1&&b gives (a, 1) and (b, empty): empty pairs are dropped and a missing = means an empty
    // value.
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string key = percentDecode(pair.substr(0, equals), true);
      std::string value = equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1), true);
      parsed.params.emplace_back(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return parsed;
}

std::optional<std::string> RequestTarget::param(const std::string& key) const {
  for (const auto& [name, value] : params) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// A bare parameter, as in ?watch, has an empty value and counts as false.
bool RequestTarget::flag(const std::string& key) const {
  auto value = param(key);
  return value && (*value == "true" || *value == "1");
}

std::vector<std::string> RequestTarget::segments() const {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Empty segments are skipped, so /api//v1/ gives api and v1.
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace kubesim
