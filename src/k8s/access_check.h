// Whether the account may make every request a run will make, asked of the
// API server before the run makes any, so that a missing permission stops
// the run before it changes anything rather than half-way.
#pragma once

#include <string>
#include <vector>

#include "api/access_review.h"
#include "k8s/client.h"
#include "util/error.h"

namespace vrk::k8s {

// How a permission is written in messages, the way `kubectl auth can-i`
// takes it: "create pods/exec in team-a", "update deployments.apps/scale in
// dravix-common", "get leases.coordination.k8s.io "vrkctl-run" in team-a",
// "list projects.project.dravix.io in the cluster".
std::string describePermission(const ResourceAttributes& permission);

// The permissions of wanted the account lacks, in wanted's order; an empty
// namespace stands for a cluster-scoped request. The cost stays a few
// requests per namespace however many there are: one access review per
// kind of request, asked for every namespace at once (what a cluster role
// binding grants); for the kinds denied so, one rules review per namespace
// that needs them, read here; and an access review per request only where
// the server says its rules review is incomplete.
Result<std::vector<ResourceAttributes>> missingPermissions(const Client& client,
                                                           const std::vector<ResourceAttributes>& wanted);

// Success when nothing is missing, otherwise one line that names every
// missing permission: "the account may not: create pods/exec in team-a,
// delete persistentvolumeclaims in team-a".
Status requirePermissions(const Client& client, const std::vector<ResourceAttributes>& wanted);

}  // namespace vrk::k8s
