// Errors the API server answers with: each becomes a Kubernetes Status body
// whose message matches the real API server's wording, because clients show
// that message to their users and decide on its reason and code.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "kubesim/resource_types.h"

namespace kubesim {

struct ApiError {
  int code = 500;
  std::string reason;   // "NotFound", "Forbidden", ...; empty for an unknown reason
  std::string message;  // the exact text clients print
  std::string name;     // details.name
  std::string group;    // details.group
  std::string kind;     // details.kind: the resource's plural name
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The Status object of a failed request.
nlohmann::json statusBody(const ApiError& error);
// The Status object of a successful deletion that returns no object.
nlohmann::json successStatus(const GroupResource& resource, const std::string& name, const std::string& uid);

ApiError notFound(const GroupResource& resource, const std::string& name);
ApiError alreadyExists(const GroupResource& resource, const std::string& name);
ApiError conflict(const GroupResource& resource, const std::string& name);
// 409 Conflict for another reason: "Operation cannot be fulfilled on <resource> "<name>": <why>".
ApiError conflictBecause(const GroupResource& resource, const std::string& name, const std::string& why);
ApiError badRequest(const std::string& message);
// 422 for an object that fails validation: `Pod "x" is invalid: <field>: <problem>`.
ApiError invalid(const std::string& kind, const GroupResource& resource, const std::string& name,
                 const std::string& fieldProblem);
ApiError unauthorized();
ApiError methodNotAllowed();
ApiError pathNotFound();
ApiError unsupportedMediaType(const std::string& contentType);
ApiError internalError(const std::string& message);

// What an authorizer refuses, worded like the RBAC authorizer: which user may
// not do which verb on which resource (with its subresource) and where.
struct ForbiddenRequest {
  std::string user;
  std::string verb;
  GroupResource resource;
  std::string subresource;  // "exec", "scale", ... or empty
  std::string name;         // empty for collection requests
  std::string ns;           // empty at the cluster scope
  std::string reason;       // the authorizer's, appended after ": " when given
};
ApiError forbidden(const ForbiddenRequest& request);
// A refused request for a path that names no resource (/version, /apis/...).
ApiError forbiddenPath(const std::string& user, const std::string& verb, const std::string& path,
                       const std::string& reason);
// Forbidden for a reason other than authorization (a namespace being deleted).
ApiError forbiddenBecause(const GroupResource& resource, const std::string& name, const std::string& why);

}  // namespace kubesim
