/*
 * Converts the project records to and from JSON through overloads that nlohmann::json finds by
 * argument type, so nested records and list items use their own pair. Each key is spelled out once
 * per direction; change both together, or a written record no longer reads back.
 */
#include "project/types.h"

#include "api/json_fields.h"

namespace vrk::k8s::project {

void from_json(const nlohmann::json& j, Minio& out) {
  readField(j, "endpoint", out.Endpoint);
  readField(j, "secretName", out.SecretName);
}

void to_json(nlohmann::json& j, const Minio& in) {
  j = {{"endpoint", in.Endpoint}, {"secretName", in.SecretName}};
}

void from_json(const nlohmann::json& j, Project& out) {
  // Reads from the same j, since the type's fields sit beside metadata at the top level.
  from_json(j, out.type);
  readField(j, "metadata", out.metadata);
  readField(j, "customer", out.Customer);
  readField(j, "platformId", out.PlatformId);
  readField(j, "projectId", out.ProjectId);
  readField(j, "minio", out.Minio);
}

void to_json(nlohmann::json& j, const Project& in) {
  to_json(j, in.type);
  j["metadata"] = in.metadata;
  j["customer"] = in.Customer;
  j["platformId"] = in.PlatformId;
  j["projectId"] = in.ProjectId;
  j["minio"] = in.Minio;
}

void from_json(const nlohmann::json& j, ProjectList& out) {
  from_json(j, out.type);
  readField(j, "metadata", out.metadata);
  readField(j, "items", out.Items);
}

void to_json(nlohmann::json& j, const ProjectList& in) {
  to_json(j, in.type);
  j["metadata"] = in.metadata;
  j["items"] = in.Items;
}

}  // namespace vrk::k8s::project
