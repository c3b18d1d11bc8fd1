/*
 * Checks that a namespace is a project before its claims are listed, then counts and names them.
 * The caller gives the statistic and the verb, so one function serves both directions of the copy.
 */
#include "volume/project_claims.h"

#include <cstdint>

#include "volume/pvc_names.h"

namespace vrk::volume {

Status requireProject(const k8s::Client& client, const std::string& ns) {
  auto isProject = client.CheckNamespaceIsProject(ns);
  // A check that could not be made keeps its own error, apart from the answer that the namespace
  // is no project.
  if (!isProject) return std::unexpected(isProject.error());
  if (!*isProject) return fail("namespace " + ns + " is not a project");
  return {};
}

Result<std::vector<k8s::PersistentVolumeClaim>> listProjectClaims(const k8s::Client& client,
                                                                  const std::string& ns) {
  if (auto project = requireProject(client, ns); !project) return std::unexpected(project.error());
  return client.ListAppsPVC(ns);
}

std::vector<std::string> countProjectClaims(const transferPod& pod, const std::string& ns,
                                            const std::vector<k8s::PersistentVolumeClaim>& claims,
                                            stats::ObjectType counted, std::string_view verb) {
  // Added before the test for no claims, so that an empty namespace is recorded too, with a count
  // of 0.
  pod.statsBackupRestore.AddStat(stats::NewStatTypeAsString(ns), counted,
                                 static_cast<std::int64_t>(claims.size()));
  if (claims.empty()) {
    pod.logger->Infof("No PVCs to %s in %s", verb, ns);
    return {};
  }
  auto names = listPVCNames(claims);
  pod.logger->Infof("PVCs found for %s : %s", ns, joinNames(names));
  return names;
}

}  // namespace vrk::volume
