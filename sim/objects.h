// Small accessors for the JSON objects the store holds.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kubesim {

std::string nameOf(const nlohmann::json& object);
std::string namespaceOf(const nlohmann::json& object);
const nlohmann::json& labelsOf(const nlohmann::json& object);
bool isDeleting(const nlohmann::json& object);
// The claims a pod's volumes mount, in volume order.
std::vector<std::string> claimsOfPod(const nlohmann::json& pod);
// Running pods (and pods about to run) hold their claims; finished ones do not.
bool podHoldsClaims(const nlohmann::json& pod);

}  // namespace kubesim
