/*
 * Reads one environment variable; unset and empty look the same to callers.
 */
#include "util/process_env.h"

#include <cstdlib>

namespace vrk {

std::string processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace vrk
