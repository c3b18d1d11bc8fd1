// The client of the project API group: one REST client configured for the
// project group version.
#pragma once

#include <memory>

#include "project/group_rest_client.h"
#include "project/projects.h"
#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s::project {

class DravixV1alpha1Interface {
 public:
  virtual ~DravixV1alpha1Interface() = default;
  virtual const GroupRestClient& RESTClient() const = 0;
  virtual std::unique_ptr<ProjectInterface> Projects() const = 0;
};

class DravixV1alpha1Client : public DravixV1alpha1Interface {
 public:
  explicit DravixV1alpha1Client(GroupRestClient client) : client_(std::move(client)) {}

  // Copies config, applies setConfigDefaults to the copy and builds the REST
  // client from it; config itself is left as it was.
  static Result<std::shared_ptr<DravixV1alpha1Client>> NewForConfig(const RestConfig& config);

  const GroupRestClient& RESTClient() const override { return client_; }
  std::unique_ptr<ProjectInterface> Projects() const override;

 private:
  GroupRestClient client_;
};

// Points config at the project group version: group ProjectApiGroup, version
// v1alpha1, API path "/apis", JSON as content type; gives it the default
// user agent when it has none.
Status setConfigDefaults(RestConfig& config);

}  // namespace vrk::k8s::project
