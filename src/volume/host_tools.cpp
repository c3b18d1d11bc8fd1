#include "volume/host_tools.h"

#include "host/process_runner.h"

namespace vrk::volume {

HostTools hostToolsFor(const k8s::Client& client) {
  return {host::NewProcessRunner(), copyHostFor(client)};
}

}  // namespace vrk::volume
