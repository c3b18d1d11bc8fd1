// The opening of a project namespace's copy, the same for a backup and a
// restore: the namespace must be a project, its claims are counted and named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stats/stats.h"
#include "util/error.h"
#include "volume/transfer_pod.h"

namespace vrk::volume {

// "namespace %s is not a project" when the namespace is not one.
Status requireProject(const k8s::Client& client, const std::string& ns);

// The namespace's application claims; "namespace %s is not a project" when
// the namespace is not one.
Result<std::vector<k8s::PersistentVolumeClaim>> listProjectClaims(const k8s::Client& client,
                                                                  const std::string& ns);

// Counts the claims as `counted` for the namespace and logs their names;
// without claims it logs "No PVCs to <verb> in <ns>" and returns none.
std::vector<std::string> countProjectClaims(const transferPod& pod, const std::string& ns,
                                            const std::vector<k8s::PersistentVolumeClaim>& claims,
                                            stats::ObjectType counted, std::string_view verb);

}  // namespace vrk::volume
