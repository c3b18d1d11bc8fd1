#include "transport/in_cluster.h"

#include <cstdlib>

#include "transport/tls_material.h"
#include "util/process_env.h"
#include "util/read_file.h"

namespace vrk::k8s {
namespace {

// host:port with an IPv6 address in brackets.
std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace

Result<RestConfig> inClusterConfig() {
  return detail::inClusterConfig(processEnv, serviceAccountDir);
}

namespace detail {

Result<RestConfig> inClusterConfig(const EnvLookup& env, const std::string& accountDir) {
  const std::string host = env("KUBERNETES_SERVICE_HOST");
  const std::string port = env("KUBERNETES_SERVICE_PORT");
  if (host.empty() || port.empty()) {
    return fail(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must "
        "be "
        "defined");
  }
  const std::string tokenFile = accountDir + "/token";
  auto token = readFile(tokenFile);
  if (!token) return std::unexpected(token.error());

  RestConfig config;
  config.host = "https://" + joinHostPort(host, port);
  config.bearerToken = *token;
  config.bearerTokenFile = tokenFile;
  // An unusable CA file leaves the system's roots in charge, as the standard
  // client does; the server certificate is still verified.
  const std::string caFile = accountDir + "/ca.crt";
  if (auto ca = readFile(caFile); ca && checkCertificates(*ca)) config.tls.caFile = caFile;
  config.credentialCache = newCredentialCache();
  return config;
}

}  // namespace detail
}  // namespace vrk::k8s
