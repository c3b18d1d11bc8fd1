/*
 * Prepares a restore run in the same order as a backup: logger, client, counters, then the
 * hand-over, with the first error ending it.
 */
#include "cmd/restore_run.h"

#include "cmd/get_logger.h"
#include "cmd/run_settings.h"
#include "k8s/client.h"
#include "run/constants.h"
#include "run/restore_run.h"
#include "stats/stats.h"

namespace vrk::cmd {

Status runRestore(vrkOptions& options, pvcOptions& pvc) {
  auto log = getLogger(options.debugMode);
  if (!log) return std::unexpected(log.error());
  auto client = k8s::New();
  if (!client) return std::unexpected(client.error());
  auto& stats = stats::BackupRestoreCount();
  // With a project named, mode is left as it was.
  if (pvc.project.empty()) options.mode = std::string(run::restoreMode);
  return run::executeRestoreRun(*client, runSettings(options, pvc), *log, stats);
}

}  // namespace vrk::cmd
