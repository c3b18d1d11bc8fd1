// YAML merge keys ("<<: *defaults", "<<: [*a, *b]") resolved into plain
// mappings. yaml-cpp reads "<<" as an ordinary key, so a kubeconfig whose
// cluster or user takes its fields through one would lose them.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>

#include "util/error.h"

namespace vrk {

// A copy of root in which every mapping holds its merged keys itself and no
// "<<" key is left. A key written in the mapping wins over a merged one; of
// the mappings a list merges, the first that has a key gives it; of two "<<"
// keys in one mapping, the later one wins. Aliases are copied, so the result
// shares no node with root. Fails when a "<<" value is neither a mapping nor
// a list of mappings, or when the copy would grow beyond maxNodes nodes
// (aliases of aliases can multiply a short text).
Result<YAML::Node> resolveMergeKeys(const YAML::Node& root, std::size_t maxNodes);

}  // namespace vrk
