// The oidc auth provider: sends the user's id-token and, once it has expired,
// trades the refresh-token for a new one at the issuer's token endpoint and
// writes the new tokens back to the kubeconfig.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "transport/auth_provider.h"
#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

class OidcProvider : public AuthProvider {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Needs idp-issuer-url and client-id ("Must provide idp-issuer-url");
  // reads idp-certificate-authority(-data), the roots for the issuer.
  static Result<std::shared_ptr<OidcProvider>> create(std::map<std::string, std::string> config,
                                                      std::shared_ptr<AuthProviderConfigPersister> persister,
                                                      Clock clock = std::chrono::system_clock::now);

  // The id-token while it is valid for more than 10 seconds, otherwise a
  // refreshed one. A refresh that cannot be written back to the kubeconfig
  // is still used.
  Result<std::string> token() override;

 private:
  OidcProvider(std::map<std::string, std::string> config,
               std::shared_ptr<AuthProviderConfigPersister> persister, std::string issuerCa, Clock clock);
  Result<std::string> refresh(const std::string& refreshToken);
  Result<std::string> tokenEndpoint();

  std::map<std::string, std::string> config_;
  std::shared_ptr<AuthProviderConfigPersister> persister_;
  std::string issuerCa_;
  Clock clock_;
  std::mutex mutex_;
};

namespace detail {
// Whether a JSON web token's exp claim lies more than 10 seconds after now.
Result<bool> idTokenValid(const std::string& idToken, std::chrono::system_clock::time_point now);
}  // namespace detail

}  // namespace vrk::k8s
