// Paths of API resources, built from names the operator may have typed.
//
// A namespace or name becomes one path segment, so one that is "." or "..",
// or holds "/" or "%", is refused before any request: it would name another
// resource than the one asked for.
#pragma once

#include <string>
#include <string_view>

#include "transport/rest_client.h"
#include "util/error.h"

namespace vrk::k8s {

// Whether a resource lives in a namespace or in the whole cluster.
enum class Scope { namespaced, cluster };

// Where a kind of resource is served: the group version's path ("/api/v1",
// "/apis/apps/v1"), the plural resource name ("pods") and its scope.
struct ResourceLocation {
  std::string_view groupVersionPath;
  std::string_view resource;
  Scope scope = Scope::namespaced;
};

// Refuses text as one path segment: what names it in the message
// ("namespace", "resource name", "subresource").
Status checkSegment(std::string_view what, std::string_view text);

// {groupVersionPath}/namespaces/{ns}/{resource} for a namespaced resource,
// {groupVersionPath}/{resource} for a cluster-scoped one (ns is not used).
// An empty namespace is refused: it would turn a call meant for one
// namespace into one over every namespace (a script's unset variable).
Result<std::string> collectionPath(const ResourceLocation& where, std::string_view ns);

// The collection path followed by /{name}[/{subresource}]. The name must not
// be empty; subresource may hold several segments separated by "/".
Result<std::string> objectPath(const ResourceLocation& where, std::string_view ns, std::string_view name,
                               std::string_view subresource = {});

}  // namespace vrk::k8s
