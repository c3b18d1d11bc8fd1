// Legacy API discovery: what /version, /api, /apis and the group-version
// paths tell clients about the served resources. Clients that ask for the
// aggregated form get this form too and fall back to it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kubesim {

nlohmann::json versionInfo(const std::string& gitVersion);
nlohmann::json coreVersions(const std::string& serverAddress);
nlohmann::json groupList();
// nullopt for a group or group-version that is not served.
std::optional<nlohmann::json> group(const std::string& name);
std::optional<nlohmann::json> resourceList(const std::string& group, const std::string& version);

}  // namespace kubesim
