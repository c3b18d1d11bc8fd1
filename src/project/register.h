// Registration of the project resource's kinds under its group version.
#pragma once

#include <string>

#include "api/scheme.h"
#include "util/error.h"

namespace vrk::k8s::project {

inline constexpr const char* Version = "v1alpha1";

// The project group version: the platform's API group, version v1alpha1.
GroupVersion SchemeGroupVersion();

// "Project" and "ProjectList", with the group's name.
struct GroupKind {
  std::string group;
  std::string kind;
};
struct GroupResource {
  std::string group;
  std::string resource;
};
GroupKind Kind(const std::string& kind);
GroupResource Resource(const std::string& resource);

// Registers Project, ProjectList and the standard metadata kinds under the
// project group version.
Status addKnownTypes(Scheme& scheme);
Status AddToScheme(Scheme& scheme);

}  // namespace vrk::k8s::project
