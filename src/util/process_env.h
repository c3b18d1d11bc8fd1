// Reading the process environment.
#pragma once

#include <string>

namespace vrk {

// The value of the environment variable, empty when it is unset.
std::string processEnv(const std::string& name);

}  // namespace vrk
