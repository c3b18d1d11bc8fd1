// The type registry of the project client set and the JSON decoding built on
// it: an answer whose kind the registry does not know, or that is not the
// kind asked for, is refused instead of being read as an empty project.
#pragma once

#include <string_view>

#include "api/scheme.h"
#include "project/types.h"
#include "util/error.h"

namespace vrk::k8s::project {

// Built once when the program starts: the standard metadata kinds under
// version "v1" and the project kinds under the project group version. A
// registration failure aborts the program there.
const Scheme& clientScheme();

Result<Project> decodeProject(std::string_view body);
Result<ProjectList> decodeProjectList(std::string_view body);

}  // namespace vrk::k8s::project
