// A REST client bound to one API group version.
#pragma once

#include <memory>
#include <string>

#include "transport/rest_client.h"
#include "transport/rest_config.h"

namespace vrk::k8s::project {

class GroupRestClient {
 public:
  // The versioned path is the configuration's API path followed by its group
  // version: /apis/{group}/{version}.
  GroupRestClient(std::shared_ptr<RestClient> http, const RestConfig& config)
      : http_(std::move(http)),
        versionedApiPath_(config.apiPath + "/" + config.groupVersion.group + "/" +
                          config.groupVersion.version) {}

  RestClient& http() const { return *http_; }
  const std::string& versionedApiPath() const { return versionedApiPath_; }

 private:
  std::shared_ptr<RestClient> http_;
  std::string versionedApiPath_;
};

}  // namespace vrk::k8s::project
