/*
 * Goes through gmtime, so the literal Z holds whatever the host's time zone.
 */
#include "util/utc_time.h"

#include <fmt/chrono.h>

namespace vrk {

std::string utcTime(std::chrono::system_clock::time_point moment) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(moment)));
}

}  // namespace vrk
