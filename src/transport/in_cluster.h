// The connection configuration of a process running in a pod: the API
// server's service address from the environment, the service account's token
// and the cluster's CA from the service account folder.
#pragma once

#include <string>

#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

// The folder where the kubelet mounts the pod's service account.
inline constexpr const char* serviceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";

// Reads KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT from the process
// environment and the token and ca.crt from serviceAccountDir.
Result<RestConfig> inClusterConfig();

namespace detail {
// inClusterConfig with the environment and the service account folder given,
// so tests can use their own files.
Result<RestConfig> inClusterConfig(const EnvLookup& env, const std::string& accountDir);
}  // namespace detail

}  // namespace vrk::k8s
