// System error texts worded as the standard Kubernetes client words them
// ("open /p: no such file or directory").
#pragma once

#include <string>

namespace vrk {

// The system's text for an errno value, starting in lower case
// ("no such file or directory").
std::string errnoText(int errnoValue);

}  // namespace vrk
