#include "cmd/backup_run.h"

#include "cmd/get_logger.h"

namespace vrk::cmd {

Status runBackup(vrkOptions& options, [[maybe_unused]] pvcOptions& pvc) {
  auto log = getLogger(options.debugMode);
  if (!log) return std::unexpected(log.error());
  // The cluster connection and the phases are not part of this build yet;
  // say so rather than report a backup that did not happen.
  return fail("the backup run is not available in this build");
}

}  // namespace vrk::cmd
