// Validation and defaulting of objects that clients create, as the API
// server does before it stores them: required fields, name rules, and the
// defaults that clients later read back (pod phase, claim finalizer...).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kubesim/api_error.h"
#include "kubesim/resource_types.h"

namespace kubesim {

// "Pod", "Deployment.apps": the kind as validation messages name it.
std::string qualifiedKind(const ResourceType& type);

// Checks and completes an object posted to ns ("" for cluster-scoped types)
// under apiVersion version of type.
ApiResult<nlohmann::json> prepareNewObject(const ResourceType& type, const std::string& version,
                                           const std::string& ns, nlohmann::json object);

// Checks an object that replaces current (PUT, PATCH): the rules for new
// objects of its kind, and fields that never change (a binding's roleRef).
std::optional<ApiError> updateProblem(const ResourceType& type, const nlohmann::json& current,
                                      nlohmann::json& next);

// Defaults of a pod's spec, shared with pods that controllers make.
void defaultPodSpec(nlohmann::json& spec);

}  // namespace kubesim
