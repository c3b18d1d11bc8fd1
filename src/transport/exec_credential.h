// Credentials from an exec credential plug-in: a program, named in the
// kubeconfig, that prints an ExecCredential with a token or a client
// certificate and key. Its result is kept until it expires, and the plug-in
// runs again after the server refused it with 401.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

struct ExecCredentials {
  std::string token;
  std::string certData;  // PEM client certificate and key, both or neither
  std::string keyData;
  std::optional<std::chrono::system_clock::time_point> expiry;  // none: valid for good
};

// The cluster as the plug-in sees it in KUBERNETES_EXEC_INFO when
// provideClusterInfo is set.
struct ExecClusterInfo {
  std::string server;
  std::string tlsServerName;
  bool insecureSkipTlsVerify = false;
  std::string caData;  // PEM; sent base64-encoded
  std::string proxyUrl;
  bool disableCompression = false;
  std::string config;  // JSON text of the cluster's exec extension
};

// Builds the cluster information of a configuration (reads its CA file).
Result<ExecClusterInfo> execClusterInfo(const RestConfig& config);

// Bounds on one run of a plug-in. A plug-in that hangs would otherwise hold
// up the request that needs its credentials for good, and one that never
// stops printing would fill the memory.
struct PluginLimits {
  // Long enough for a login in a browser or on a terminal.
  std::chrono::milliseconds runTime = std::chrono::minutes(2);
  std::size_t outputBytes = std::size_t{16} << 20;
};

class ExecAuthenticator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Fails with `exec plugin: invalid apiVersion "<v>"` for a version other
  // than client.authentication.k8s.io/v1 or /v1beta1.
  static Result<std::shared_ptr<ExecAuthenticator>> create(const ExecConfig& config,
                                                           std::optional<ExecClusterInfo> cluster,
                                                           Clock clock = std::chrono::system_clock::now,
                                                           PluginLimits limits = {});

  // The cached credentials, or new ones from a run of the plug-in when there
  // are none or they have expired. Error texts never contain the plug-in's
  // output. A plug-in that outruns its limits is killed, with the processes
  // it started unless it shares the terminal, and its run is an error.
  Result<std::shared_ptr<const ExecCredentials>> credentials();

  // The server refused a request made with `used`: the next request runs the
  // plug-in again, unless another request already replaced them.
  void unauthorized(const std::shared_ptr<const ExecCredentials>& used);

  // KUBERNETES_EXEC_INFO for a run, given whether standard input is passed
  // on; an error when a value from the kubeconfig is not valid UTF-8.
  Result<std::string> execInfo(bool interactive) const;

 private:
  ExecAuthenticator(ExecConfig config, std::optional<ExecClusterInfo> cluster, Clock clock,
                    PluginLimits limits);
  bool expired(const ExecCredentials& credentials) const;
  Result<std::shared_ptr<const ExecCredentials>> runPlugin() const;
  Result<ExecCredentials> parseOutput(const std::string& output) const;

  ExecConfig config_;
  std::optional<ExecClusterInfo> cluster_;
  Clock clock_;
  PluginLimits limits_;
  std::mutex mutex_;
  std::shared_ptr<const ExecCredentials> cached_;
};

namespace detail {
// Seconds since the epoch of an RFC 3339 time ("2024-05-01T10:00:00Z",
// "2024-05-01T12:00:00.5+02:00").
std::optional<std::chrono::system_clock::time_point> parseRfc3339(const std::string& text);
}  // namespace detail

}  // namespace vrk::k8s
