// What a volume driver runs the host's programs with.
#pragma once

#include <memory>

#include "host/command_runner.h"
#include "k8s/client.h"
#include "volume/copy_commands.h"

namespace vrk::volume {

struct HostTools {
  std::shared_ptr<host::CommandRunner> runner;
  CopyHost host;
};

// Child processes, sudo unless the tool runs as root, and the kubeconfig
// file the client was built from.
HostTools hostToolsFor(const k8s::Client& client);

// Whether this host can run the copies: kubectl on the operator's own PATH
// (it runs as the operator), tar and find where the copies look for them,
// and sudo without a password where they use it (asked for once, in the
// foreground, when a terminal can answer). A run checks this before it
// changes anything in the cluster.
Status checkCopyHost(const HostTools& tools);

// Whether the copies' kubectl, run as the copies run it (same program,
// kubeconfig and environment), reaches the cluster as apiUser, the user of
// the tool's own API calls: same name, uid and groups. Else "the copies'
// kubectl cannot reach the cluster: ERROR" (the runner's error, kubectl's
// own message being on standard error already) or "the copies' kubectl
// reaches the cluster as user "B", the API calls as user "A": both must be
// the same user" (with uid and groups when only those differ). An
// interruption is returned as the runner gave it.
Status checkCopyUser(const HostTools& tools, const k8s::UserInfo& apiUser);

// checkCopyUser with the user the client's own SelfSubjectReview names; the
// review's error is returned as it is. A run checks this before its first
// change in the cluster.
Status checkCopyUser(const HostTools& tools, const k8s::Client& client);

}  // namespace vrk::volume
