// Whole-file reads and system error texts worded as the standard client
// words them ("open /p: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vrk::k8s {

// The content of the file at path, or an error "open <path>: <reason>" or
// "read <path>: <reason>".
Result<std::string> readFile(const std::string& path);

// The system's text for an errno value, starting in lower case
// ("no such file or directory").
std::string errnoText(int errnoValue);

}  // namespace vrk::k8s
