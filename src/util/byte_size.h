// Amounts of bytes as the tool shows them: "512 B", "5.6 GiB".
#pragma once

#include <cstdint>
#include <string>

namespace vrk {

// Whole bytes below 1 KiB, else one decimal in the largest binary unit
// that keeps the number at 1 or more.
std::string describeBytes(std::uint64_t bytes);

}  // namespace vrk
