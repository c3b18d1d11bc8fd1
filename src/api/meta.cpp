/*
 * Converts the metadata records to and from JSON, field by field. The readers leave a field as it
 * was when its key is missing or null, so they expect a freshly made record. The writers start
 * from an empty object and leave out unset values, so that what was absent when read is mostly
 * absent again when written.
 */
#include "api/meta.h"

#include "api/json_fields.h"

namespace vrk::k8s {

// Returns a copy, and keeps a label with an empty value ("") apart from a missing one (nullopt).
std::optional<std::string> labelValue(const Labels& labels, const std::string& key) {
  auto it = labels.find(key);
  if (it == labels.end()) return std::nullopt;
  return it->second;
}

void from_json(const nlohmann::json& j, TypeMeta& out) {
  readField(j, "apiVersion", out.apiVersion);
  readField(j, "kind", out.kind);
}

// Replaces whatever j held, so a caller that adds keys of its own must do so after this call. With
// both fields empty the result is {} and not null.
void to_json(nlohmann::json& j, const TypeMeta& in) {
  j = nlohmann::json::object();
  writeUnlessEmpty(j, "apiVersion", in.apiVersion);
  writeUnlessEmpty(j, "kind", in.kind);
}

void from_json(const nlohmann::json& j, OwnerReference& out) {
  readField(j, "apiVersion", out.apiVersion);
  readField(j, "kind", out.kind);
  readField(j, "name", out.name);
  readField(j, "uid", out.uid);
  readField(j, "controller", out.controller);
  readField(j, "blockOwnerDeletion", out.blockOwnerDeletion);
}

void to_json(nlohmann::json& j, const OwnerReference& in) {
  // These four are written even when empty. The two flags below are written only when set, so an
  // explicit false survives while an unset one stays out.
  j = {{"apiVersion", in.apiVersion}, {"kind", in.kind}, {"name", in.name}, {"uid", in.uid}};
  writeIfSet(j, "controller", in.controller);
  writeIfSet(j, "blockOwnerDeletion", in.blockOwnerDeletion);
}

void from_json(const nlohmann::json& j, ObjectMeta& out) {
  readField(j, "name", out.name);
  readField(j, "generateName", out.generateName);
  readField(j, "namespace", out.namespace_);
  readField(j, "selfLink", out.selfLink);
  readField(j, "uid", out.uid);
  readField(j, "resourceVersion", out.resourceVersion);
  readField(j, "generation", out.generation);
  readField(j, "creationTimestamp", out.creationTimestamp);
  readField(j, "deletionTimestamp", out.deletionTimestamp);
  readField(j, "deletionGracePeriodSeconds", out.deletionGracePeriodSeconds);
  readField(j, "labels", out.labels);
  readField(j, "annotations", out.annotations);
  readField(j, "ownerReferences", out.ownerReferences);
  readField(j, "finalizers", out.finalizers);
  readField(j, "managedFields", out.managedFields);
}

void to_json(nlohmann::json& j, const ObjectMeta& in) {
  j = nlohmann::json::object();
  writeUnlessEmpty(j, "name", in.name);
  writeUnlessEmpty(j, "generateName", in.generateName);
  writeUnlessEmpty(j, "namespace", in.namespace_);
  writeUnlessEmpty(j, "selfLink", in.selfLink);
  writeUnlessEmpty(j, "uid", in.uid);
  writeUnlessEmpty(j, "resourceVersion", in.resourceVersion);
  // Zero stands for "not given" here, as the field has no separate unset state.
  if (in.generation != 0) j["generation"] = in.generation;
  writeUnlessEmpty(j, "creationTimestamp", in.creationTimestamp);
  writeUnlessEmpty(j, "deletionTimestamp", in.deletionTimestamp);
  // Optional, unlike generation: a grace period of 0 is a real value and is written as 0, while an
  // unset one is left out.
  writeIfSet(j, "deletionGracePeriodSeconds", in.deletionGracePeriodSeconds);
  writeUnlessEmpty(j, "labels", in.labels);
  writeUnlessEmpty(j, "annotations", in.annotations);
  writeUnlessEmpty(j, "ownerReferences", in.ownerReferences);
  writeUnlessEmpty(j, "finalizers", in.finalizers);
  // A default-made json value is null, which marks the field as absent; an empty array that was
  // read is still written back.
  if (!in.managedFields.is_null()) j["managedFields"] = in.managedFields;
}

void from_json(const nlohmann::json& j, ListMeta& out) {
  readField(j, "selfLink", out.selfLink);
  readField(j, "resourceVersion", out.resourceVersion);
  readField(j, "continue", out.continue_);
  readField(j, "remainingItemCount", out.remainingItemCount);
}

void to_json(nlohmann::json& j, const ListMeta& in) {
  j = nlohmann::json::object();
  writeUnlessEmpty(j, "selfLink", in.selfLink);
  writeUnlessEmpty(j, "resourceVersion", in.resourceVersion);
  writeUnlessEmpty(j, "continue", in.continue_);
  // A count of 0 that the server sent is kept; only an unset one is left out.
  writeIfSet(j, "remainingItemCount", in.remainingItemCount);
}

}  // namespace vrk::k8s
