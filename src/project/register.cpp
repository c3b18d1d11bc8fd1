/*
 * Combines the API group from the build settings with a version, kind or resource name, and
 * registers the project kinds in a Scheme.
 */
#include "project/register.h"

#include <array>
#include <string_view>

#include "util/build_settings.h"

namespace vrk::k8s::project {

GroupVersion SchemeGroupVersion() {
  return {settings::ProjectApiGroup, Version};
}

GroupKind Kind(const std::string& kind) {
  return {settings::ProjectApiGroup, kind};
}

GroupResource Resource(const std::string& resource) {
  return {settings::ProjectApiGroup, resource};
}

Status addKnownTypes(Scheme& scheme) {
  static constexpr std::array<std::string_view, 2> projectKinds = {"Project", "ProjectList"};
  // The metadata kinds follow only if this succeeds; should they fail, nothing here withdraws the
  // project kinds.
  auto status = scheme.AddKnownTypes(SchemeGroupVersion(), projectKinds);
  if (!status) return status;
  return scheme.AddKnownTypes(SchemeGroupVersion(), standardMetadataKinds);
}

Status AddToScheme(Scheme& scheme) {
  return addKnownTypes(scheme);
}

}  // namespace vrk::k8s::project
