// Moments as the tool writes them down: UTC, to the second, RFC 3339
// ("2026-12-17T20:55:03Z"). Texts of this form sort as the moments do.
#pragma once

#include <chrono>
#include <string>

namespace vrk {

std::string utcTime(std::chrono::system_clock::time_point moment);

}  // namespace vrk
