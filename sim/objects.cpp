/*
 * Reads metadata, labels and claim names out of JSON objects, giving an empty result where an
 * optional field is absent. The metadata string accessors share one lookup, while the pod
 * functions follow JSON pointers from the root.
 */
#include "kubesim/objects.h"

namespace kubesim {

using nlohmann::json;

namespace {

std::string metadataString(const json& object, const char* key) {
  auto metadata = object.find("metadata");
  if (metadata == object.end() || !metadata->is_object()) return "";
  auto value = metadata->find(key);
  return value != metadata->end() && value->is_string() ? value->get<std::string>() : "";
}

}  // namespace

std::string nameOf(const json& object) {
  return metadataString(object, "name");
}

std::string namespaceOf(const json& object) {
  return metadataString(object, "namespace");
}

// The reference points into object or at a shared empty object, so it must not outlive object.
const json& labelsOf(const json& object) {
  static const json none = json::object();
  auto metadata = object.find("metadata");
  if (metadata == object.end() || !metadata->is_object()) return none;
  auto labels = metadata->find("labels");
  return labels != metadata->end() && labels->is_object() ? *labels : none;
}

bool isDeleting(const json& object) {
  return !metadataString(object, "deletionTimestamp").empty();
}

// A volume without a claim, such as an emptyDir, yields an empty name and is skipped; a claim
// mounted twice is listed twice.
std::vector<std::string> claimsOfPod(const json& pod) {
  std::vector<std::string> claims;
  const json volumes = pod.value("/spec/volumes"_json_pointer, json::array());
  for (const json& volume : volumes) {
    auto claim = volume.value("/persistentVolumeClaim/claimName"_json_pointer, std::string());
    if (!claim.empty()) claims.push_back(claim);
  }
  return claims;
}

// A pod with no phase yet counts as holding.
bool podHoldsClaims(const json& pod) {
  std::string phase = pod.value("/status/phase"_json_pointer, std::string());
  return phase != "Succeeded" && phase != "Failed";
}

}  // namespace kubesim
