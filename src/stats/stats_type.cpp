/*
 * Turns a counted object kind into its display string by a table lookup, and wraps a plain string
 * as a key of the same interface. The table's order must follow the enum's numbers, since the
 * value is the index.
 */
#include "stats/stats_type.h"

#include <array>
#include <string_view>
#include <utility>

namespace vrk::stats {

namespace {

// Indexed by ObjectType value.
constexpr std::array<std::string_view, 19> kObjectTypeNames = {
    "Dravix Minio Services",
    "Dravix Minio Secret",
    "Platform Minio Services",
    "Platform Minio Secret",
    "Platforms",
    "Projects",
    "Projects deleted",
    "project CRD",
    "project namespaces",
    "project docker credential secrets",
    "project Minio secret",
    "Namespaces deleted",
    "databases",
    "bucket",
    "PVCs to backup",
    "PVCs to restore",
    "Pods to kill",
    "successes",
    "failures",
};

}  // namespace

StatTypeAsString NewStatTypeAsString(std::string value) {
  return StatTypeAsString(std::move(value));
}

std::string ObjectType::String() const {
  // Covers -1 and 19 alike; only 0 to 18 may index the table.
  if (value_ < 0 || value_ >= static_cast<std::int64_t>(kObjectTypeNames.size())) return "unknown";
  return std::string(kObjectTypeNames[static_cast<std::size_t>(value_)]);
}

}  // namespace vrk::stats
