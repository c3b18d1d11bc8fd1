// Conversions of flag values from their text. The error texts name the
// conversion and quote the input, so the operator sees exactly what was
// rejected and why: `strconv.ParseUint: parsing "65536": value out of range`.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace vrk::cli {

// A whole number in decimal digits, 0 to 65535; no sign, no spaces, no prefix.
Result<std::uint16_t> parseUint16(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
Result<bool> parseBool(std::string_view text);

}  // namespace vrk::cli
