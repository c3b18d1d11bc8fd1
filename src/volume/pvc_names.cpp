/*
 * Turns claims into their names and names into one line of text for the logs.
 */
#include "volume/pvc_names.h"

namespace vrk::volume {

std::vector<std::string> listPVCNames(const std::vector<k8s::PersistentVolumeClaim>& claims) {
  std::vector<std::string> names;
  names.reserve(claims.size());
  for (const auto& claim : claims) names.push_back(claim.metadata.name);
  return names;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    // No separator before the first name; an empty list gives an empty string.
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace vrk::volume
