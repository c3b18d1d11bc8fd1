/*
 * Picks the auth provider by the name in the configuration. The name oidc hands the settings and
 * the persister on to OidcProvider; other names end in an error, so a caller gets either a
 * provider or a message for the user.
 */
#include "transport/auth_provider.h"

#include "transport/oidc_provider.h"
#include "util/quote.h"

namespace vrk::k8s {

Result<std::shared_ptr<AuthProvider>> newAuthProvider(
    const AuthProviderConfig& config, std::shared_ptr<AuthProviderConfigPersister> persister) {
  // The comparison is exact and case-sensitive: "OIDC" falls through to the last error.
  if (config.name == "oidc") {
    auto provider = OidcProvider::create(config.config, std::move(persister));
    if (!provider) return std::unexpected(provider.error());
    return std::shared_ptr<AuthProvider>(*provider);
  }
  // Kept apart from unknown names so that the user learns what to install instead.
  if (config.name == "gcp") {
    return fail(
        "The gcp auth plugin has been removed.\n"
        "Please use the \"gke-gcloud-auth-plugin\" kubectl/client-go credential plugin instead.\n"
        "See https://cloud.google.com/blog/products/containers-kubernetes/kubectl-auth-changes-in-gke for "
        "further "
        "details");
  }
  if (config.name == "azure") {
    return fail(
        "The azure auth plugin has been removed.\n"
        "Please use the https://github.com/Azure/kubelogin kubectl/client-go credential plugin instead.\n"
        "See "
        "https://kubernetes.io/docs/reference/access-authn-authz/authentication/"
        "#client-go-credential-plugins "
        "for further details");
  }
  return fail("no Auth Provider found for name " + quote(config.name));
}

}  // namespace vrk::k8s
