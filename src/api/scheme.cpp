/*
 * Converts a group and version to and from apiVersion text, and fills the set of kinds that
 * Recognizes searches.
 */
#include "api/scheme.h"

namespace vrk::k8s {

std::string groupVersionString(const GroupVersion& groupVersion) {
  if (groupVersion.group.empty()) return groupVersion.version;
  return groupVersion.group + "/" + groupVersion.version;
}

GroupVersion parseGroupVersion(std::string_view apiVersion) {
  // Only the first slash splits: "apps/v1" gives "apps" and "v1", while "v1" alone gives an empty
  // group.
  auto slash = apiVersion.find('/');
  if (slash == std::string_view::npos) return {"", std::string(apiVersion)};
  return {std::string(apiVersion.substr(0, slash)), std::string(apiVersion.substr(slash + 1))};
}

Status Scheme::AddKnownTypes(const GroupVersion& groupVersion, std::span<const std::string_view> kinds) {
  if (groupVersion.version.empty()) return fail("cannot register kinds without a version");
  for (auto kind : kinds) {
    // Kinds ahead of an empty one stay recorded when the call fails.
    if (kind.empty())
      return fail("cannot register a kind without a name in " + groupVersionString(groupVersion));
    known_.insert({groupVersion.group, groupVersion.version, std::string(kind)});
  }
  return {};
}

}  // namespace vrk::k8s
