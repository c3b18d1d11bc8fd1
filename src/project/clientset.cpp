/*
 * Builds the discovery and project clients from one configuration and decodes the server's version
 * answer. NewForConfig settles rate limiting first, then creates both clients, and returns the
 * first error without a partial set.
 */
#include "project/clientset.h"

#include "api/json_fields.h"
#include "transport/curl_rest_client.h"
#include "transport/rate_limiter.h"

namespace vrk::k8s::project {

void from_json(const nlohmann::json& j, VersionInfo& out) {
  readField(j, "major", out.major);
  readField(j, "minor", out.minor);
  readField(j, "gitVersion", out.gitVersion);
  readField(j, "platform", out.platform);
}

Result<VersionInfo> DiscoveryClient::ServerVersion() const {
  Request request;
  request.path = "/version";
  auto body = http_->call(request);
  if (!body) return std::unexpected(body.error());
  return decodeJson<VersionInfo>(*body, "version information");
}

Result<std::shared_ptr<Clientset>> Clientset::NewForConfig(const RestConfig& config) {
  RestConfig copy = config;
  if (!copy.rateLimiter && copy.qps > 0) {
    // With qps 5 and burst 0 this fails, as a bucket without room could let no request through;
    // with qps 0 the burst is not checked.
    if (copy.burst <= 0) {
      return fail(
          "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than "
          "0");
    }
    // Set before either client is built, so that both draw on one bucket instead of each spending
    // the full rate.
    copy.rateLimiter = newTokenBucketRateLimiter(copy.qps, copy.burst);
  }
  auto dravixV1alpha1 = DravixV1alpha1Client::NewForConfig(copy);
  if (!dravixV1alpha1) return std::unexpected(dravixV1alpha1.error());
  auto discoveryHttp = newRestClient(copy);
  if (!discoveryHttp) return std::unexpected(discoveryHttp.error());
  return std::make_shared<Clientset>(std::make_shared<DiscoveryClient>(std::move(*discoveryHttp)),
                                     std::move(*dravixV1alpha1));
}

}  // namespace vrk::k8s::project
