/*
 * Turns a byte count into short text, dividing by 1024 until the amount is below that or the unit
 * is PiB: 1536 gives "1.5 KiB".
 */
#include "util/byte_size.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace vrk {

std::string describeBytes(std::uint64_t bytes) {
  constexpr std::string_view units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double amount = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (amount >= 1024 && unit + 1 < std::size(units)) amount /= 1024, ++unit;
  if (unit == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", amount, units[unit]);
}

}  // namespace vrk
