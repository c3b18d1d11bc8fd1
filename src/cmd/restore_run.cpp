#include "cmd/restore_run.h"

#include "cmd/get_logger.h"
#include "k8s/client.h"

namespace vrk::cmd {

Status runRestore(vrkOptions& options, [[maybe_unused]] pvcOptions& pvc) {
  auto log = getLogger(options.debugMode);
  if (!log) return std::unexpected(log.error());
  auto client = k8s::New();
  if (!client) return std::unexpected(client.error());
  // The phases are not part of this build yet; say so rather than report a
  // restore that did not happen.
  return fail("the restore run is not available in this build");
}

}  // namespace vrk::cmd
