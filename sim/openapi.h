// A minimal OpenAPI v3 publication: for each served group-version, the PATCH
// operations of its objects with their group-version-kind and the
// fieldValidation parameter. That is what kubectl reads before create and
// apply to learn that the server validates fields itself; without it kubectl
// refuses to send manifests.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kubesim {

nlohmann::json openApiIndex();
// path is "api/v1" or "apis/{group}/{version}"; nullopt when not served.
std::optional<nlohmann::json> openApiDocument(const std::string& path);

}  // namespace kubesim
