/*
 * Creates the project group's client from a private copy of the configuration, with the group's
 * version and path filled in before the HTTP client is built; Projects then hands out accessors
 * over that client.
 */
#include "project/dravix_v1alpha1_client.h"

#include "project/register.h"
#include "transport/curl_rest_client.h"

namespace vrk::k8s::project {

Status setConfigDefaults(RestConfig& config) {
  config.groupVersion = SchemeGroupVersion();
  config.apiPath = "/apis";
  // Only the user agent respects the caller's choice; group version and path are overwritten.
  if (config.userAgent.empty()) config.userAgent = defaultUserAgent();
  return {};
}

Result<std::shared_ptr<DravixV1alpha1Client>> DravixV1alpha1Client::NewForConfig(const RestConfig& config) {
  RestConfig copy = config;
  if (auto defaulted = setConfigDefaults(copy); !defaulted) return std::unexpected(defaulted.error());
  auto http = newRestClient(copy);
  if (!http) return std::unexpected(http.error());
  return std::make_shared<DravixV1alpha1Client>(GroupRestClient(std::move(*http), copy));
}

std::unique_ptr<ProjectInterface> DravixV1alpha1Client::Projects() const {
  return std::make_unique<projects>(client_);
}

}  // namespace vrk::k8s::project
