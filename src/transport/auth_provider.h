// Auth providers named in a kubeconfig user's auth-provider entry. Only oidc
// is still served; gcp and azure give the notice that they were removed in
// favour of exec credential plug-ins.
#pragma once

#include <memory>
#include <string>

#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  // The bearer token for the next request. Error texts never contain tokens.
  virtual Result<std::string> token() = 0;
};

// Fails for gcp and azure with their removal notice and for any other
// unknown name with `no Auth Provider found for name "<name>"`.
Result<std::shared_ptr<AuthProvider>> newAuthProvider(const AuthProviderConfig& config,
                                                      std::shared_ptr<AuthProviderConfigPersister> persister);

}  // namespace vrk::k8s
