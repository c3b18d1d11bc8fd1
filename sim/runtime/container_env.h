// The environment of a container's processes, built as a kubelet builds it
// from the pod: envFrom sources first, then env entries with their values,
// field references and secret references; a later name replaces an earlier.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace kubesim {

using EnvVar = std::pair<std::string, std::string>;

// The secret object of the pod's namespace with this name, or nullopt.
using SecretSource = std::function<std::optional<nlohmann::json>(const std::string& name)>;

// Pod facts that field references may name and that the pod manifest does not hold.
struct PodAddresses {
  std::string podIP;
  std::string hostIP;
};

// base holds the variables every container starts with (PATH...). The error
// is the message a kubelet reports with CreateContainerConfigError.
vrk::Result<std::vector<EnvVar>> containerEnvironment(const nlohmann::json& pod,
                                                      const nlohmann::json& container,
                                                      const PodAddresses& addresses, std::vector<EnvVar> base,
                                                      const SecretSource& secrets);

// The value of a field reference such as metadata.labels['app'].
vrk::Result<std::string> podFieldValue(const nlohmann::json& pod, const std::string& fieldPath,
                                       const PodAddresses& addresses);

// The decoded values of a secret: data (base64) and stringData.
std::vector<EnvVar> secretValues(const nlohmann::json& secret);

}  // namespace kubesim
