/*
 * Percent-encodes text for URLs byte by byte, keeping a wider set of characters in paths than in
 * query fields. encodeQuery builds on queryEscape.
 */
#include "util/url_escape.h"

#include <cctype>

namespace vrk {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::string queryEscape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Without the cast, bytes from 0x80 up could be negative, which isalnum does not allow.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      // A literal "+" is escaped to %2B, so it stays distinct from a space.
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view text) {
  // The slash is kept, so a path of several segments stays whole; "?" becomes %3F and a space %20.
  static constexpr std::string_view kept = "/$&+,:;=@";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Even an empty field adds "=", so out is empty only before the first one.
    if (!out.empty()) out += '&';
    out += queryEscape(key) + "=" + queryEscape(value);
  }
  return out;
}

}  // namespace vrk
