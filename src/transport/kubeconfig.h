// A kubeconfig file and the connection configuration its current context
// selects, checked and worded as the standard client does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

struct KubeconfigCluster {
  std::string server;
  std::string tlsServerName;
  bool insecureSkipTlsVerify = false;
  std::string certificateAuthority;      // path, absolute once loaded
  std::string certificateAuthorityData;  // PEM, decoded
  std::string proxyUrl;
  bool disableCompression = false;
  std::string execExtension;  // JSON of the "client.authentication.k8s.io/exec" extension
};

struct KubeconfigExec {
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string apiVersion;
  std::string installHint;
  bool provideClusterInfo = false;
  std::string interactiveMode;  // as written, or IfAvailable by default for v1beta1
};

struct KubeconfigUser {
  std::string clientCertificate;
  std::string clientCertificateData;
  std::string clientKey;
  std::string clientKeyData;
  std::string token;
  std::string tokenFile;
  std::string username;
  std::string password;
  std::string as;
  std::string asUid;
  std::vector<std::string> asGroups;
  std::map<std::string, std::vector<std::string>> asUserExtra;
  std::optional<AuthProviderConfig> authProvider;
  std::optional<KubeconfigExec> exec;
};

struct KubeconfigContext {
  std::string cluster;
  std::string user;
  std::string ns;
};

struct Kubeconfig {
  std::string path;  // the file it came from
  std::string currentContext;
  std::map<std::string, KubeconfigCluster> clusters;
  std::map<std::string, KubeconfigUser> users;
  std::map<std::string, KubeconfigContext> contexts;
};

// Parses the text of the kubeconfig file at path. Relative file names
// (certificate-authority, client-certificate, client-key, tokenFile, and an
// exec command containing a "/") are resolved against the file's folder.
Result<Kubeconfig> parseKubeconfig(std::string_view text, const std::string& path);

// The configuration the current context selects. Fails with "invalid
// configuration: ..." when it is unusable, listing every problem found.
// Credentials and server TLS settings are taken only for an https server.
Result<RestConfig> restConfigFor(const Kubeconfig& config);

// Reads, parses and selects; read and parse errors read
// `error loading config file "<path>": <reason>`.
Result<RestConfig> loadKubeconfig(const std::string& path);

// Writes a user's new auth-provider settings into the kubeconfig file at
// path, replacing that user's whole auth-provider config map.
std::shared_ptr<AuthProviderConfigPersister> persisterForUser(const std::string& path,
                                                              const std::string& userName);

}  // namespace vrk::k8s
