/*
 * Decodes project answers and checks their declared kind against a registry built once. Both
 * public decoders go through one template, which parses the JSON, then asks clientScheme whether
 * the kind is known, then compares it with the kind requested.
 */
#include "project/codec.h"

#include <cstdio>
#include <cstdlib>

#include "api/json_fields.h"
#include "project/register.h"
#include "util/quote.h"

namespace vrk::k8s::project {
namespace {

Scheme buildScheme() {
  Scheme scheme;
  auto status = scheme.AddKnownTypes({"", "v1"}, standardMetadataKinds);
  // Runs only if the metadata kinds were registered, so the first failure is the one printed
  // before the abort.
  if (status) status = AddToScheme(scheme);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    std::abort();
  }
  return scheme;
}

// Builds the registry during static initialisation rather than at first use.
[[maybe_unused]] const Scheme& registeredAtStart = clientScheme();

template <class T>
Result<T> decode(std::string_view body, const std::string& expectedKind) {
  auto object = decodeJson<T>(body, expectedKind);
  if (!object) return object;
  const TypeMeta& type = object->type;
  if (type.kind.empty()) return object;  // the kind asked for is implied
  auto groupVersion = parseGroupVersion(type.apiVersion);
  if (!clientScheme().Recognizes({groupVersion.group, groupVersion.version, type.kind})) {
    return fail("no kind " + quote(type.kind) + " is registered for version " + quote(type.apiVersion) +
                " in the project client's scheme");
  }
  // A registered kind can still be the wrong one, such as a ProjectList where a Project was asked
  // for.
  if (type.kind != expectedKind)
    return fail("the server answered with a " + type.kind + ", not a " + expectedKind);
  return object;
}

}  // namespace

const Scheme& clientScheme() {
  // A function-local static is initialised on the first call, so callers in other static
  // initialisers get a finished registry too.
  static const Scheme scheme = buildScheme();
  return scheme;
}

Result<Project> decodeProject(std::string_view body) {
  return decode<Project>(body, "Project");
}

Result<ProjectList> decodeProjectList(std::string_view body) {
  return decode<ProjectList>(body, "ProjectList");
}

}  // namespace vrk::k8s::project
