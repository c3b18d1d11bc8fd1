/*
 * Asks the standard library for the temporary folder and falls back to /tmp on an error.
 */
#include "util/temporary_folder.h"

#include <filesystem>
#include <system_error>

namespace vrk {

std::string temporaryFolder() {
  std::error_code unset;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(unset);
  return unset ? std::string("/tmp") : folder.string();
}

}  // namespace vrk
