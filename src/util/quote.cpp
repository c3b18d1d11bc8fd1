/*
 * Decodes UTF-8 and writes text back quoted and escaped. quote walks its input with decodeRune,
 * prints a byte that does not decode as \xNN and passes the rest to appendEscaped, which quoteRune
 * also uses for its single code point. appendEscaped keeps printable code points and picks a
 * backslash form for others by their value.
 */
#include "util/quote.h"

#include <fmt/format.h>

namespace vrk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points that print nothing visible or reorder the text around them:
// the separators other than the space, soft hyphen, zero-width and
// direction controls, the byte order mark and the noncharacters.
bool isInvisible(char32_t r) {
  // The last test catches the two final code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  return r == 0x00A0 || r == 0x00AD || r == 0x061C || r == 0x1680 || r == 0x180E ||
         (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) ||
         r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xFDD0 && r <= 0xFDEF) ||
         (r & 0xFFFE) == 0xFFFE;
}

bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r < 0xA0) return false;  // C1 control characters
  return !isInvisible(r);
}

// r must be a valid code point, which both paths into here ensure. U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Appends one code point as it appears between quotes of the kind `quote`.
void appendEscaped(std::string& out, char32_t r, char quote) {
  // Must come before the printable test, which would let the quote and the backslash through bare.
  // Only the kind of quote in use is escaped.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrintable(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

DecodedRune decodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t smallest = 0;  // below it the sequence is an overlong form
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF.
  // These and stray continuation bytes end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, rune = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, rune = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, rune = lead & 0x07, smallest = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // A cut-off or broken sequence uses up just one byte, so the caller tries again at the next one
  // and loses no valid character after it.
  if (text.size() < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The bit patterns alone let these through: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // the surrogate 0xD800.
  if (rune < smallest || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kReplacement, 1};
  return {rune, length};
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    // A real U+FFFD in the input is three bytes long, so the length of 1 tells a decoding failure
    // from it.
    const bool invalid =
        decoded.rune == kReplacement && decoded.length == 1 && static_cast<unsigned char>(text[0]) >= 0x80;
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else {
      appendEscaped(out, decoded.rune, '"');
    }
    text.remove_prefix(decoded.length);
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t rune) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so they are replaced before
  // anything is written.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacement;
  std::string out = "'";
  appendEscaped(out, rune, '\'');
  out += '\'';
  return out;
}

}  // namespace vrk
