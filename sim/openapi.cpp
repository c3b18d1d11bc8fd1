/*
 * Builds both OpenAPI answers on every call from the resource type table, so nothing is cached or
 * kept in step by hand. The index and the documents derive their paths from the same helper and
 * both leave out create-only types, so a path listed in the index also yields a document.
 */
#include "kubesim/openapi.h"

#include <algorithm>

#include "kubesim/resource_types.h"
#include "util/build_settings.h"

namespace kubesim {

using nlohmann::json;

namespace {

// The core group has an empty name and lives under api/, so version v1 gives "api/v1", while group
// apps gives "apis/apps/v1".
std::string documentPath(const std::string& group, const std::string& version) {
  return group.empty() ? "api/" + version : "apis/" + group + "/" + version;
}

json patchOperation(const ResourceType& type, const std::string& version) {
  return {
      {"x-kubernetes-group-version-kind", {{"group", type.group}, {"version", version}, {"kind", type.kind}}},
      {"parameters",
       {{{"name", "fieldValidation"}, {"in", "query"}, {"schema", {{"type", "string"}}}},
        {{"name", "fieldManager"}, {"in", "query"}, {"schema", {{"type", "string"}}}}}},
      {"responses", {{"200", {{"description", "OK"}}}}}};
}

}  // namespace

json openApiIndex() {
  json paths = json::object();
  for (const ResourceType& type : resourceTypes()) {
    if (type.createOnly) continue;
    for (const std::string& version : type.versions) {
      std::string path = documentPath(type.group, version);
      // Types that share a group and version write the same key, so the index holds one entry for
      // them.
      paths[path] = {{"serverRelativeURL", "/openapi/v3/" + path}};
    }
  }
  return {{"paths", paths}};
}

std::optional<json> openApiDocument(const std::string& path) {
  json paths = json::object();
  for (const ResourceType& type : resourceTypes()) {
    for (const std::string& version : type.versions) {
      if (documentPath(type.group, version) != path || type.createOnly) continue;
      // A namespaced type with plural pods under api/v1 becomes
      // "/api/v1/namespaces/{namespace}/pods/{name}"; the braces are literal template text.
      std::string prefix = "/" + path + (type.namespaced ? "/namespaces/{namespace}/" : "/");
      paths[prefix + type.plural + "/{name}"] = {{"patch", patchOperation(type, version)}};
    }
  }
  if (paths.empty()) return std::nullopt;
  return json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "kubesim"}}},
              {"paths", paths},
              {"components", {{"schemas", json::object()}}}};
}

}  // namespace kubesim
