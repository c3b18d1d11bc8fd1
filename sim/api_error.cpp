/*
 * Builds the API's error values and the Status JSON that carries success or failure to a client.
 * The constructors fix the HTTP code, reason and message wording. Those about a particular object
 * go through aboutObject, which also records its name, group and resource, while the rest leave
 * these blank. statusBody later turns any such value into JSON and drops the blank fields.
 */
#include "kubesim/api_error.h"

#include <fmt/format.h>

namespace kubesim {

using nlohmann::json;

// Blank fields are omitted, not sent as empty strings, and "details" disappears when all three are
// blank. An unauthorized() error therefore has no details, while a notFound() for a named object
// does.
json statusBody(const ApiError& error) {
  json details = json::object();
  if (!error.name.empty()) details["name"] = error.name;
  if (!error.group.empty()) details["group"] = error.group;
  if (!error.kind.empty()) details["kind"] = error.kind;
  json body = {{"kind", "Status"},    {"apiVersion", "v1"},       {"metadata", json::object()},
               {"status", "Failure"}, {"message", error.message}, {"reason", error.reason},
               {"code", error.code}};
  if (!details.empty()) body["details"] = details;
  return body;
}

json successStatus(const GroupResource& resource, const std::string& name, const std::string& uid) {
  // The "kind" in details holds the resource name, as in "pods", not the object's kind. The
  // failure bodies built through aboutObject do the same.
  json details = {{"name", name}, {"kind", resource.resource}};
  if (!resource.group.empty()) details["group"] = resource.group;
  if (!uid.empty()) details["uid"] = uid;
  return {{"kind", "Status"},
          {"apiVersion", "v1"},
          {"metadata", json::object()},
          {"status", "Success"},
          {"details", details}};
}

namespace {

// The initialiser is positional: code, reason, message, name, group, kind. Most of these are
// strings, so a swapped pair would still compile.
ApiError aboutObject(int code, const char* reason, const GroupResource& resource, const std::string& name,
                     std::string message) {
  return ApiError{code, reason, std::move(message), name, resource.group, resource.resource};
}

}  // namespace

// Shares its code and reason with pathNotFound(); the message and the details tell a missing
// object from an unknown path.
ApiError notFound(const GroupResource& resource, const std::string& name) {
  return aboutObject(404, "NotFound", resource, name,
                     fmt::format("{} \"{}\" not found", resource.qualified(), name));
}

// Has the same 409 as conflict(), so a client has to tell them apart by the reason.
ApiError alreadyExists(const GroupResource& resource, const std::string& name) {
  return aboutObject(409, "AlreadyExists", resource, name,
                     fmt::format("{} \"{}\" already exists", resource.qualified(), name));
}

// The case of an update based on an outdated version; other causes pass their own text to
// conflictBecause().
ApiError conflict(const GroupResource& resource, const std::string& name) {
  return conflictBecause(resource, name,
                         "the object has been modified; please apply your changes to the latest version and "
                         "try again");
}

ApiError conflictBecause(const GroupResource& resource, const std::string& name, const std::string& why) {
  return aboutObject(
      409, "Conflict", resource, name,
      fmt::format("Operation cannot be fulfilled on {} \"{}\": {}", resource.qualified(), name, why));
}

ApiError badRequest(const std::string& message) {
  return ApiError{400, "BadRequest", message, "", "", ""};
}

// The kind appears only in the message, and the resource fills the details. A TokenRequest asking
// for 599 seconds reads: TokenRequest.authentication.k8s.io "NAME" is invalid:
// spec.expirationSeconds: Invalid value: 599, and so on. An empty name shows as "" in the message
// and is absent from the details.
ApiError invalid(const std::string& kind, const GroupResource& resource, const std::string& name,
                 const std::string& fieldProblem) {
  return aboutObject(422, "Invalid", resource, name,
                     fmt::format("{} \"{}\" is invalid: {}", kind, name, fieldProblem));
}

ApiError unauthorized() {
  return ApiError{401, "Unauthorized", "Unauthorized", "", "", ""};
}

ApiError methodNotAllowed() {
  return ApiError{
      405, "MethodNotAllowed", "the server does not allow this method on the requested resource", "", "", ""};
}

ApiError pathNotFound() {
  return ApiError{404, "NotFound", "the server could not find the requested resource", "", "", ""};
}

ApiError unsupportedMediaType(const std::string& contentType) {
  return ApiError{415,
                  "UnsupportedMediaType",
                  fmt::format("the body of the request was in an unknown format - "
                              "accepted media types include: application/json, "
                              "application/merge-patch+json, "
                              "application/strategic-merge-patch+json, "
                              "application/json-patch+json (got \"{}\")",
                              contentType),
                  "",
                  "",
                  ""};
}

ApiError internalError(const std::string& message) {
  return ApiError{500, "InternalError", fmt::format("Internal error occurred: {}", message), "", "", ""};
}

ApiError forbidden(const ForbiddenRequest& request) {
  std::string resource = request.resource.resource;
  // The subresource joins the message only; the details keep the bare resource, because
  // request.resource is passed on unchanged below.
  if (!request.subresource.empty()) resource += "/" + request.subresource;
  std::string scope = request.ns.empty() ? std::string("at the cluster scope")
                                         : fmt::format("in the namespace \"{}\"", request.ns);
  // For user ann, verb get, pods with subresource log and namespace dev, this gives: User "ann"
  // cannot get resource "pods/log" in API group "" in the namespace "dev". An empty namespace ends
  // it with "at the cluster scope".
  std::string why = fmt::format("User \"{}\" cannot {} resource \"{}\" in API group \"{}\" {}", request.user,
                                request.verb, resource, request.resource.group, scope);
  if (!request.reason.empty()) why += ": " + request.reason;
  return forbiddenBecause(request.resource, request.name, why);
}

// A path is no API object, so the name, group and kind stay blank and the answer has no details.
ApiError forbiddenPath(const std::string& user, const std::string& verb, const std::string& path,
                       const std::string& reason) {
  std::string message = fmt::format("forbidden: User \"{}\" cannot {} path \"{}\"", user, verb, path);
  if (!reason.empty()) message += ": " + reason;
  return ApiError{403, "Forbidden", message, "", "", ""};
}

ApiError forbiddenBecause(const GroupResource& resource, const std::string& name, const std::string& why) {
  // Without a name, as when a whole collection is refused, the subject is the resource alone,
  // which avoids an empty pair of quotes in the message.
  std::string subject =
      name.empty() ? resource.qualified() : fmt::format("{} \"{}\"", resource.qualified(), name);
  return aboutObject(403, "Forbidden", resource, name, fmt::format("{} is forbidden: {}", subject, why));
}

}  // namespace kubesim
