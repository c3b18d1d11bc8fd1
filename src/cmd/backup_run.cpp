/*
 * Prepares a backup run step by step, logger, cluster client and counters, and returns the first
 * error before handing over to the run layer.
 */
#include "cmd/backup_run.h"

#include "cmd/get_logger.h"
#include "cmd/run_settings.h"
#include "k8s/client.h"
#include "run/backup_run.h"
#include "run/constants.h"
#include "stats/stats.h"

namespace vrk::cmd {

Status runBackup(vrkOptions& options, pvcOptions& pvc) {
  // Comes first so that the debug level is in force for loggers built later.
  auto log = getLogger(options.debugMode);
  if (!log) return std::unexpected(log.error());
  auto client = k8s::New();
  if (!client) return std::unexpected(client.error());
  auto& stats = stats::BackupRestoreCount();
  if (pvc.project.empty()) options.mode = std::string(run::backupMode);
  return run::executeBackupRun(*client, runSettings(options, pvc), *log, stats);
}

}  // namespace vrk::cmd
