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

}  // namespace vrk::volume
