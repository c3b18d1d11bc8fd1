/*
 * Converts between bytes and Base64 text. Decoding collects 6-bit values in an accumulator, emits
 * three bytes per four digits, then checks the padding and emits what a shorter last group holds;
 * its errors carry an input position. Encoding knows only the standard alphabet with padding.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace vrk {
namespace {

constexpr std::string_view standardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int, 256> valueTable(std::string_view digits) {
  std::array<int, 256> table{};
  // 0 cannot mark an illegal character, as it is the value of "A".
  table.fill(-1);
  for (std::size_t i = 0; i < digits.size(); ++i)
    table[static_cast<unsigned char>(digits[i])] = static_cast<int>(i);
  return table;
}

std::unexpected<Error> illegalAt(std::size_t position) {
  return fail("illegal base64 data at input byte " + std::to_string(position));
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text, Base64Alphabet alphabet) {
  // Both tables are built once, on the first call.
  static const std::array<int, 256> standard = valueTable(standardDigits);
  static const std::array<int, 256> url = valueTable(urlDigits);
  const std::array<int, 256>& values = alphabet == Base64Alphabet::standard ? standard : url;
  const bool padded = alphabet == Base64Alphabet::standard;

  std::string out;
  std::uint32_t accumulator = 0;
  int digits = 0;           // digits in the current quantum
  std::size_t lastPos = 0;  // input position of the last digit read
  std::size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (padded && (c == '\r' || c == '\n')) continue;
    if (padded && c == '=') break;
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) return illegalAt(pos);
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    lastPos = pos;
    if (++digits == 4) {
      // Four digits make 24 bits, and each cast keeps the low 8 of what is shifted down: "TWFu"
      // gives 0x4D616E, "Man".
      out.push_back(static_cast<char>(accumulator >> 16));
      out.push_back(static_cast<char>(accumulator >> 8));
      out.push_back(static_cast<char>(accumulator));
      accumulator = 0;
      digits = 0;
    }
  }
  // Without line breaks in it, this is the start of the unfinished group: "TWFuTQ" has 6
  // characters and 2 open digits, so byte 4 is named.
  if (padded && digits != 0 && pos == text.size()) return illegalAt(text.size() - digits);  // no padding
  // A lone digit carries 6 bits, too few for a byte.
  if (digits == 1) return illegalAt(lastPos);
  if (padded && digits != 0) {
    // The quantum must be completed by exactly 4 - digits "=" signs.
    int needed = 4 - digits;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c == '\r' || c == '\n') continue;
      // Rejects both a digit after padding and surplus padding: "TQ=A" fails at 3, "TQ===" at 4.
      if (c != '=' || needed == 0) return illegalAt(pos);
      --needed;
    }
    if (needed != 0) return illegalAt(text.size());
  } else if (pos < text.size()) {
    return illegalAt(pos);  // padding after a complete quantum
  }
  // Two digits hold 12 bits and three hold 18; the lowest 4 or 2 are dropped whatever their value.
  // "TQ==" gives 1232 >> 4 = 77, "M".
  if (digits == 2) {
    out.push_back(static_cast<char>(accumulator >> 4));
  } else if (digits == 3) {
    out.push_back(static_cast<char>(accumulator >> 10));
    out.push_back(static_cast<char>(accumulator >> 2));
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += standardDigits[(v >> 18) & 63];
    out += standardDigits[(v >> 12) & 63];
    out += standardDigits[(v >> 6) & 63];
    out += standardDigits[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits, so "M" becomes "TQ==".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += standardDigits[(v >> 18) & 63];
    out += standardDigits[(v >> 12) & 63];
    out += rest == 2 ? standardDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vrk
