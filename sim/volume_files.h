// Initial files of a claim, as a scenario lists them: text or base64
// contents (or a size of filler bytes), folders, symlinks, modes and owners.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/error.h"

namespace kubesim {

// Writes every entry of files (a JSON array) below folder. Paths are
// relative and may not leave the folder.
vrk::Status writeVolumeFiles(const std::filesystem::path& folder, const nlohmann::json& files);

}  // namespace kubesim
