// Which pods of a project namespace are deleted so that its claims can be
// mounted by the transfer pod: those without the managed-by label that
// mount a claim, whatever claim it is.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "api/objects.h"
#include "logger/vrk_logger.h"

namespace vrk::volume {

// A pod carrying this label key, whatever its value, is never deleted.
inline constexpr const char* managedByLabel = "app.kubernetes.io/managed-by";

// The names of the deletable pods that mount a claim.
std::set<std::string> listPodsToKill(const std::vector<k8s::Pod>& pods, const logger::Logger& logger);

// The pods without the managed-by label, in list order; logs each at debug
// level.
std::vector<k8s::Pod> listDeletablePods(const std::vector<k8s::Pod>& pods, const logger::Logger& logger);

// Whether one of the pod's volumes has a claim as its source.
bool hasPVC(const k8s::Pod& pod);

// "[]" for no name, else the names joined by ", ".
std::string stringifyMapKeys(const std::set<std::string>& names);

}  // namespace vrk::volume
