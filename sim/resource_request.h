// A request for a resource: which type, version, namespace, object and
// subresource a path names, and the authorization verb of the method.
#pragma once

#include <string>
#include <vector>

#include "kubesim/api_error.h"
#include "kubesim/resource_types.h"

namespace kubesim {

struct ResourceRequest {
  const ResourceType* type = nullptr;
  std::string version;
  std::string ns;    // empty: cluster-scoped type, or every namespace
  std::string name;  // empty: the collection
  std::string subresource;

  std::string storeKey() const { return type->storeKey(); }
};

// Parses the segments of /api/v1/... or /apis/{group}/{version}/...; the
// error is the 404 the API server answers for paths it does not serve.
ApiResult<ResourceRequest> parseResourcePath(const std::vector<std::string>& segments);

// get, list, watch, create, update, patch, delete, deletecollection.
std::string verbOf(const std::string& method, const ResourceRequest& request, bool watch);

}  // namespace kubesim
