/*
 * Pairs a new process runner with the copy settings derived from the client, and checks readiness
 * through that same runner.
 */
#include "volume/host_tools.h"

#include "host/host_readiness.h"
#include "host/process_runner.h"

namespace vrk::volume {

HostTools hostToolsFor(const k8s::Client& client) {
  return {host::NewProcessRunner(), copyHostFor(client)};
}

Status checkCopyHost(const HostTools& tools) {
  return host::checkHostReady(tools.host.elevation, {"kubectl", "tar", "find"}, *tools.runner);
}

}  // namespace vrk::volume
