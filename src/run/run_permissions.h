// Every kind of request a run makes of the cluster, as the access reviews
// ask about them: what the account must be allowed before the run starts.
// The shipped roles (deploy/rbac/) grant exactly these.
#pragma once

#include <string>
#include <vector>

#include "api/access_review.h"
#include "run/run_settings.h"

namespace vrk::run {

// In a project namespace: its namespace object, its claims, its application
// deployments and the pods that hold its claims, the transfer pod and the
// copies' exec sessions, the run's lease.
std::vector<k8s::ResourceAttributes> projectPermissions(const std::string& ns);

// In the common namespace: the worker pod and its log, the scratch claim,
// MongoDB's scale and pods, the transfer pod and its exec sessions, the
// run's lease.
std::vector<k8s::ResourceAttributes> platformPermissions(const std::string& ns);

// Those of the run settings describe, handling projects: a full run also
// lists the cluster's projects.
std::vector<k8s::ResourceAttributes> runPermissions(const RunSettings& settings,
                                                    const std::vector<std::string>& projects);

}  // namespace vrk::run
