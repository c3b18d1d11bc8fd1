// Connection configuration of one cluster: where the API server is, how its
// certificate is checked, which credentials go with each request, and the
// settings a REST client of one API group carries.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/vrk_logger.h"
#include "transport/rate_limiter.h"
#include "util/error.h"

namespace vrk::k8s {

struct GroupVersion {
  std::string group;  // empty for the core group
  std::string version;
};

// Everything about TLS; the data fields win over the file fields when both are
// set. Files are read when a client is built from the configuration.
struct TlsClientConfig {
  bool insecure = false;   // the server certificate is not verified
  std::string serverName;  // name sent for SNI and checked in the server certificate
  std::string caFile;      // PEM file of the roots to trust instead of the system ones
  std::string caData;      // PEM
  std::string certFile;    // client certificate, PEM
  std::string certData;
  std::string keyFile;  // its private key, PEM
  std::string keyData;
};

struct ImpersonationConfig {
  std::string userName;  // nothing is impersonated while this is empty
  std::string uid;
  std::vector<std::string> groups;
  std::map<std::string, std::vector<std::string>> extra;
};

enum class ExecInteractiveMode { never, ifAvailable, always };

struct ExecEnvVar {
  std::string name;
  std::string value;
};

// A credential plug-in: a program whose standard output is an ExecCredential.
struct ExecConfig {
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string apiVersion;  // client.authentication.k8s.io/v1 or /v1beta1
  std::string installHint;
  bool provideClusterInfo = false;
  ExecInteractiveMode interactiveMode = ExecInteractiveMode::ifAvailable;
  // JSON text of the cluster's "client.authentication.k8s.io/exec" extension,
  // handed to the plug-in as spec.cluster.config; empty when there is none.
  std::string clusterConfig;
};

// Writes an auth provider's updated settings (refreshed tokens) back to the
// kubeconfig file the user came from.
class AuthProviderConfigPersister {
 public:
  virtual ~AuthProviderConfigPersister() = default;
  virtual Status persist(const std::map<std::string, std::string>& config) = 0;
};

struct AuthProviderConfig {
  std::string name;  // oidc; gcp and azure only give their removal notice
  std::map<std::string, std::string> config;
};

// Credentials obtained from a plug-in or an auth provider, shared by every
// client built from copies of one configuration, so that the two API clients
// of a run do not each run the plug-in or refresh the token.
struct CredentialCache;
std::shared_ptr<CredentialCache> newCredentialCache();

struct RestConfig {
  // https://host:port, optionally followed by a path prefix. A host without
  // a scheme is reached over plain HTTP unless TLS settings are present.
  std::string host;
  // Informational for a REST client of one API group: requests carry their
  // full path, so neither changes where a request goes.
  std::string apiPath;
  GroupVersion groupVersion;
  std::string userAgent;  // the default user agent is sent while this is empty

  // Client-side rate limit. A client uses rateLimiter when it is set;
  // qps and burst only describe how one should be built.
  float qps = 0;
  int burst = 0;
  std::shared_ptr<RateLimiter> rateLimiter;

  // Bound on a whole request; zero means none, as for the standard client.
  std::chrono::milliseconds timeout{0};

  TlsClientConfig tls;
  std::string proxyUrl;  // http, https or socks5; empty: the usual proxy environment
  bool disableCompression = false;

  // Credentials. bearerTokenFile is read again when its content may have
  // changed; bearerToken is what is sent when that read fails.
  std::string bearerToken;
  std::string bearerTokenFile;
  std::string username;
  std::string password;
  ImpersonationConfig impersonate;
  std::optional<ExecConfig> execProvider;
  std::optional<AuthProviderConfig> authProvider;
  std::shared_ptr<AuthProviderConfigPersister> authConfigPersister;
  std::shared_ptr<CredentialCache> credentialCache;

  // The kubeconfig file this configuration was read from; empty for the
  // in-cluster configuration. Outside programs are pointed at it so that
  // they reach the same cluster as the tool.
  std::string kubeconfigFile;
  // Its current context, which chose the cluster and the user.
  std::string contextName;
};

// The connection configuration of the run: the kubeconfig file named by
// KUBECONFIG (taken whole) or $HOME/.kube/config when it can be examined,
// otherwise the in-cluster configuration. Logs each step at info level.
Result<RestConfig> getConfig(const logger::Logger& logger);

// The value of an environment variable, empty when it is unset.
using EnvLookup = std::function<std::string(const std::string& name)>;

namespace detail {
// getConfig with the environment and the service account directory of the
// in-cluster configuration given by the caller, so tests can point them at
// their own files.
Result<RestConfig> getConfig(const logger::Logger& logger, const EnvLookup& env,
                             const std::string& serviceAccountDir);
}  // namespace detail

// The user agent sent when a configuration names none:
// "<program>/<version> (<os>/<arch>) kubernetes/<commit>".
std::string defaultUserAgent();

}  // namespace vrk::k8s
