// The metadata every API object carries: its type information and its
// standard object metadata.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vrk::k8s {

using Labels = std::map<std::string, std::string>;

// "apiVersion" and "kind", inline in the object; each left out when empty.
struct TypeMeta {
  std::string apiVersion;
  std::string kind;
};

struct OwnerReference {
  std::string apiVersion;
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
  std::optional<bool> blockOwnerDeletion;
};

// Times stay in their RFC 3339 text form: the tool only passes them on.
struct ObjectMeta {
  std::string name;
  std::string generateName;
  std::string namespace_;  // JSON key "namespace"
  std::string selfLink;
  std::string uid;
  std::string resourceVersion;
  std::int64_t generation = 0;
  std::string creationTimestamp;
  std::string deletionTimestamp;
  std::optional<std::int64_t> deletionGracePeriodSeconds;
  Labels labels;
  std::map<std::string, std::string> annotations;
  std::vector<OwnerReference> ownerReferences;
  std::vector<std::string> finalizers;
  // Field ownership records, kept whole so that an object read and written
  // back loses nothing.
  nlohmann::json managedFields;
};

// Metadata of a list answer.
struct ListMeta {
  std::string selfLink;
  std::string resourceVersion;
  std::string continue_;  // JSON key "continue"
  std::optional<std::int64_t> remainingItemCount;
};

// The value of key in labels, or nullopt when the key is not there.
std::optional<std::string> labelValue(const Labels& labels, const std::string& key);

void from_json(const nlohmann::json& j, TypeMeta& out);
void to_json(nlohmann::json& j, const TypeMeta& in);
void from_json(const nlohmann::json& j, OwnerReference& out);
void to_json(nlohmann::json& j, const OwnerReference& in);
void from_json(const nlohmann::json& j, ObjectMeta& out);
void to_json(nlohmann::json& j, const ObjectMeta& in);
void from_json(const nlohmann::json& j, ListMeta& out);
void to_json(nlohmann::json& j, const ListMeta& in);

}  // namespace vrk::k8s
