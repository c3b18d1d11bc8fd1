// Server-side printing: the meta.k8s.io/v1 Table that kubectl asks for when
// it lists objects, with the columns the real API server prints per type.
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kubesim/resource_types.h"

namespace kubesim {

// What each row carries besides its cells (the includeObject option).
enum class RowObject { none, metadata, object };

nlohmann::json tableOf(const ResourceType& type, const std::vector<nlohmann::json>& objects,
                       std::uint64_t resourceVersion, RowObject rowObject, std::time_t now);

// Ages as kubectl prints them: "45s", "3m12s", "5h", "12d".
std::string humanDuration(long seconds);

}  // namespace kubesim
