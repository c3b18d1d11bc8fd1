// The project client set: the discovery client and the project API group
// client, both built from one connection configuration.
#pragma once

#include <memory>
#include <string>

#include "project/dravix_v1alpha1_client.h"
#include "transport/rest_client.h"
#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s::project {

// What the API server says about its own build (GET /version).
struct VersionInfo {
  std::string major;
  std::string minor;
  std::string gitVersion;
  std::string platform;
};

class DiscoveryClient {
 public:
  explicit DiscoveryClient(std::shared_ptr<RestClient> http) : http_(std::move(http)) {}
  Result<VersionInfo> ServerVersion() const;
  RestClient& RESTClient() const { return *http_; }

 private:
  std::shared_ptr<RestClient> http_;
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual std::shared_ptr<DiscoveryClient> Discovery() const = 0;
  virtual std::shared_ptr<DravixV1alpha1Interface> DravixV1alpha1() const = 0;
};

class Clientset : public Interface {
 public:
  Clientset(std::shared_ptr<DiscoveryClient> discovery, std::shared_ptr<DravixV1alpha1Client> dravixV1alpha1)
      : discovery_(std::move(discovery)), dravixV1alpha1_(std::move(dravixV1alpha1)) {}

  // Works on a copy of config. Without a rate limiter but with a positive
  // rate, the copy gets a token bucket of that rate and burst, and a burst
  // below 1 is refused.
  static Result<std::shared_ptr<Clientset>> NewForConfig(const RestConfig& config);

  std::shared_ptr<DiscoveryClient> Discovery() const override { return discovery_; }
  std::shared_ptr<DravixV1alpha1Interface> DravixV1alpha1() const override { return dravixV1alpha1_; }

 private:
  std::shared_ptr<DiscoveryClient> discovery_;
  std::shared_ptr<DravixV1alpha1Client> dravixV1alpha1_;
};

}  // namespace vrk::k8s::project
