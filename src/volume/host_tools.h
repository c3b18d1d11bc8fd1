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

// Whether this host can run the copies: kubectl, tar and find where the
// copies look for them, and sudo without a password where they use it
// (asked for once, in the foreground, when a terminal can answer). A run
// checks this before it changes anything in the cluster.
Status checkCopyHost(const HostTools& tools);

}  // namespace vrk::volume
