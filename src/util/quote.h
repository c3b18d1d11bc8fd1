// Quoting of user input inside error texts, so that a stray control
// character, an invalid byte or a direction override cannot disguise what
// was typed: a string goes in double quotes, one character in single quotes,
// and whatever cannot be shown as it is becomes a backslash escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vrk {

// "text" with \" and \\ escaped, \n \t and the other C escapes for control
// characters, \xNN for a byte that is not valid UTF-8, \uNNNN or \UNNNNNNNN
// for a code point that is not printable. Printable UTF-8 is kept as it is.
std::string quote(std::string_view text);

// 'c' with the same escapes, \' escaped instead of \".
std::string quoteRune(char32_t rune);

// The code point at the start of text and its length in bytes; an invalid
// sequence yields U+FFFD and a length of 1. text must not be empty.
struct DecodedRune {
  char32_t rune;
  std::size_t length;
};
DecodedRune decodeRune(std::string_view text);

}  // namespace vrk
