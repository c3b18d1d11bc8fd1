/*
 * Builds the flat list of access questions for a run from constant tables of needs. Each table
 * holds what is independent of the namespace; add fills in the namespace and, where a need is tied
 * to one object, its name. The project and platform lists share the transfer pod and lease tables,
 * and runPermissions joins them according to the settings.
 */
#include "run/run_permissions.h"

#include "run/namespace_claims.h"
#include "util/build_settings.h"

namespace vrk::run {
namespace {

using k8s::ResourceAttributes;

constexpr std::string_view apps = "apps";
constexpr std::string_view coordination = "coordination.k8s.io";

// Which object a request names, where a role may name it: the run's lease,
// or the namespace object of the namespace itself.
enum class Named { any, lease, theNamespace };

// A table row; the strings are views of literals, copied only by add. An empty group is
// Kubernetes' core API group, an empty subresource the object itself.
struct Need {
  std::string_view verb;
  std::string_view group;
  std::string_view resource;
  std::string_view subresource = "";
  Named named = Named::any;
};

// The transfer pod and what the copies' kubectl needs: it reads the pod
// before it opens an exec session, a WebSocket session is a get of
// pods/exec and the older SPDY one a create.
constexpr Need transferPodNeeds[] = {
    {"get", "", "pods"},         {"create", "", "pods"},
    {"delete", "", "pods"},      {"create", "", "pods", "exec"},
    {"get", "", "pods", "exec"},
};

// Only create goes without the lease's name, since a Kubernetes role cannot limit create requests
// by object name.
constexpr Need leaseNeeds[] = {
    {"get", coordination, "leases", "", Named::lease},
    {"create", coordination, "leases"},
    {"update", coordination, "leases", "", Named::lease},
    {"delete", coordination, "leases", "", Named::lease},
};

constexpr Need projectNeeds[] = {
    {"get", "", "namespaces", "", Named::theNamespace},
    {"list", "", "persistentvolumeclaims"},
    {"list", apps, "deployments"},
    {"get", apps, "deployments"},
    {"delete", apps, "deployments"},
    {"list", "", "pods"},
};

constexpr Need platformNeeds[] = {
    {"get", "", "pods", "log"},
    {"list", "", "pods"},
    {"get", "", "persistentvolumeclaims"},
    {"create", "", "persistentvolumeclaims"},
    {"delete", "", "persistentvolumeclaims"},
    {"get", apps, "deployments", "scale"},
    {"update", apps, "deployments", "scale"},
};

// The array reference lets the compiler deduce N, so a table can grow without a count to maintain.
template <std::size_t N>
void add(std::vector<ResourceAttributes>& into, const Need (&needs)[N], const std::string& ns) {
  for (const auto& need : needs) {
    std::string name = need.named == Named::lease          ? std::string(runLeaseName)
                       : need.named == Named::theNamespace ? ns
                                                           : "";
    // Positional: verb, group, resource, subresource, namespace, name. For a need on the namespace
    // object, ns fills both of the last two.
    into.push_back({std::string(need.verb), std::string(need.group), std::string(need.resource),
                    std::string(need.subresource), ns, std::move(name)});
  }
}

}  // namespace

std::vector<ResourceAttributes> projectPermissions(const std::string& ns) {
  std::vector<ResourceAttributes> wanted;
  add(wanted, projectNeeds, ns);
  add(wanted, transferPodNeeds, ns);
  add(wanted, leaseNeeds, ns);
  return wanted;
}

std::vector<ResourceAttributes> platformPermissions(const std::string& ns) {
  std::vector<ResourceAttributes> wanted;
  add(wanted, platformNeeds, ns);
  add(wanted, transferPodNeeds, ns);
  add(wanted, leaseNeeds, ns);
  return wanted;
}

// A named project gives its 15 entries alone. A full run over two projects gives 1 + 16 + 2 * 15 =
// 47. Entries are not deduplicated.
std::vector<ResourceAttributes> runPermissions(const RunSettings& settings,
                                               const std::vector<std::string>& projects) {
  std::vector<ResourceAttributes> wanted;
  if (settings.project.empty()) {
    // Projects are listed across the cluster, so namespace and name stay empty. This is asked even
    // when projects is empty because the listing was refused.
    wanted.push_back({"list", std::string(settings::ProjectApiGroup), "projects", "", "", ""});
    auto platform = platformPermissions(settings.commonNamespace);
    wanted.insert(wanted.end(), platform.begin(), platform.end());
  }
  for (const auto& ns : projects) {
    auto project = projectPermissions(ns);
    wanted.insert(wanted.end(), project.begin(), project.end());
  }
  return wanted;
}

}  // namespace vrk::run
