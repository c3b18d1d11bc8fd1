#include "volume/host_tools.h"

#include "volume/process_runner.h"

namespace vrk::volume {

HostTools hostToolsFor(const k8s::Client& client) {
  return {NewProcessRunner(), copyHostFor(client)};
}

}  // namespace vrk::volume
