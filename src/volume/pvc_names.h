#pragma once

#include <string>
#include <vector>

#include "api/objects.h"

namespace vrk::volume {

// The claims' names, in list order.
std::vector<std::string> listPVCNames(const std::vector<k8s::PersistentVolumeClaim>& claims);

// The names joined by ", ", as the log lines list them.
std::string joinNames(const std::vector<std::string>& names);

}  // namespace vrk::volume
