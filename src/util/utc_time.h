// Moments as the tool writes them down: UTC, to the second, RFC 3339
// ("2026-12-17T20:55:03Z"). Texts of this form sort as the moments do.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vrk {

std::string utcTime(std::chrono::system_clock::time_point moment);

// The API's MicroTime: UTC to the microsecond ("2026-12-17T20:55:03.123456Z").
std::string utcMicroTime(std::chrono::system_clock::time_point moment);

// A UTC moment in RFC 3339 with an optional fraction of a second
// ("2026-12-17T20:55:03Z", "2026-12-17T20:55:03.123456Z"); nullopt for any
// other text, an offset other than Z included.
std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text);

}  // namespace vrk
