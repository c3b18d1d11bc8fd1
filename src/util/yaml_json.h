// Turns a YAML tree into JSON. Plain scalars that read as booleans, null or
// numbers become those; quoted scalars stay strings ("0644", "1").
#pragma once

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

namespace vrk {

nlohmann::json yamlNodeToJson(const YAML::Node& node);

}  // namespace vrk
