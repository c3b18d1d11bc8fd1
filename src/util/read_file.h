// Whole-file reads, with errors worded as the standard client words them
// ("open /p: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vrk {

// The content of the file at path, or an error "open <path>: <reason>" or
// "read <path>: <reason>".
Result<std::string> readFile(const std::string& path);

}  // namespace vrk
