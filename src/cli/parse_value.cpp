/*
 * Turns flag text into values by exact matching, without trimming or partial results: the text is
 * accepted whole or answered with an error. Both parsers share one helper for malformed text, and
 * parseUint16 has a second error for numbers that are too large.
 */
#include "cli/parse_value.h"

#include <array>
#include <limits>

#include "util/quote.h"

namespace vrk::cli {
namespace {

std::unexpected<Error> invalidSyntax(std::string_view function, std::string_view text) {
  return fail(std::string(function) + ": parsing " + quote(text) + ": invalid syntax");
}

}  // namespace

Result<std::uint16_t> parseUint16(std::string_view text) {
  constexpr std::string_view function = "strconv.ParseUint";
  // Without this check, empty text would skip the loop and come back as 0.
  if (text.empty()) return invalidSyntax(function, text);
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return invalidSyntax(function, text);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at every digit, so the sum never outgrows 32 bits.
    if (value > std::numeric_limits<std::uint16_t>::max()) {
      // The first problem from the left decides the error: "99999x" is out of range at its fifth
      // digit, before the x is looked at.
      return fail(std::string(function) + ": parsing " + quote(text) + ": value out of range");
    }
  }
  return static_cast<std::uint16_t>(value);
}

Result<bool> parseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> yes = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto word : yes) {
    if (text == word) return true;
  }
  for (const auto word : no) {
    if (text == word) return false;
  }
  return invalidSyntax("strconv.ParseBool", text);
}

}  // namespace vrk::cli
