/*
 * Maps path segments to a resource type plus namespace, name and subresource, and maps the HTTP
 * method to an authorization verb. The version is checked during the type lookup, so an unserved
 * version fails like an unknown type.
 */
#include "kubesim/resource_request.h"

namespace kubesim {

ApiResult<ResourceRequest> parseResourcePath(const std::vector<std::string>& segments) {
  ResourceRequest request;
  std::string group;
  size_t first = 0;
  if (segments.size() >= 2 && segments[0] == "api") {
    request.version = segments[1];
    first = 2;
  } else if (segments.size() >= 3 && segments[0] == "apis") {
    group = segments[1];
    request.version = segments[2];
    first = 3;
  } else {
    return std::unexpected(pathNotFound());
  }
  std::vector<std::string> rest(segments.begin() + static_cast<long>(first), segments.end());
  if (rest.empty()) return std::unexpected(pathNotFound());

  if (rest[0] == "namespaces" && rest.size() >= 3) {
    // namespaces/default/pods names pods inside a namespace. When the third segment is no
    // namespaced type, the path falls through and is read as a subresource of the namespace
    // itself.
    const ResourceType* type = findResourceType(group, request.version, rest[2]);
    if (type && type->namespaced) {
      // The longest form is namespaces, its name, plural, object name and subresource.
      if (rest.size() > 5) return std::unexpected(pathNotFound());
      request.type = type;
      request.ns = rest[1];
      if (rest.size() > 3) request.name = rest[3];
      if (rest.size() > 4) request.subresource = rest[4];
    }
  }
  if (!request.type) {
    const ResourceType* type = findResourceType(group, request.version, rest[0]);
    if (!type || rest.size() > 3) return std::unexpected(pathNotFound());
    request.type = type;
    if (rest.size() > 1) request.name = rest[1];
    if (rest.size() > 2) request.subresource = rest[2];
    // A namespaced type may be listed without a namespace, but naming one object that way needs
    // clusterPathGet and no subresource.
    if (type->namespaced && !request.name.empty() && (!type->clusterPathGet || !request.subresource.empty()))
      return std::unexpected(pathNotFound());
  }
  if (!request.subresource.empty() && !request.type->hasSubresource(request.subresource))
    return std::unexpected(pathNotFound());
  return request;
}

std::string verbOf(const std::string& method, const ResourceRequest& request, bool watch) {
  // Tested before the method, so an exec opened with GET is still authorized as create.
  if (request.subresource == "exec" || request.subresource == "attach") return "create";
  if (method == "GET" || method == "HEAD") {
    // A name takes precedence, so watch on a named object still gives get.
    if (!request.name.empty()) return "get";
    return watch ? "watch" : "list";
  }
  if (method == "POST") return "create";
  if (method == "PUT") return "update";
  if (method == "PATCH") return "patch";
  if (method == "DELETE") return request.name.empty() ? "deletecollection" : "delete";
  return method;
}

}  // namespace kubesim
