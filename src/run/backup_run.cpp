#include "run/backup_run.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/project_pvc_backup.h"
#include "run/scratch_volume.h"
#include "run/vrk_pvc_backup.h"
#include "run/worker_pod.h"

namespace vrk::run {
namespace {

Result<std::unique_ptr<volume::BackupInterface>> newDriver(const k8s::Client& client,
                                                           const RunSettings& settings,
                                                           std::string_view subDir,
                                                           stats::BackupCountByObject& stats) {
  return volume::NewPvcBackup(client, std::string(transferPodName), settings.backupPath, std::string(subDir),
                              settings.waits.maxTry, settings.waits.delay, stats);
}

// The worker dumps the platform into the scratch volume, which is then
// copied with MongoDB's volume.
Status backupPlatform(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                      stats::BackupCountByObject& stats) {
  const std::string& ns = settings.commonNamespace;
  const std::string mode(backupMode);
  const std::string workerPod = std::string(vrkNamePrefix) + "-" + mode;
  const std::string scratchClaim = std::string(vrkNamePrefix) + "-" + std::string(backupMode);
  auto driver = newDriver(client, settings, vrkSubDir, stats);
  if (!driver) return std::unexpected(driver.error());

  if (auto st = deletePodIfExists(client, ns, std::string(transferPodName), logger); !st) return st;
  if (auto st = deletePodIfExists(client, ns, workerPod, logger); !st) return st;
  if (auto st =
          ensureVrkPvcPresence(client, ns, settings.volumeSizeInGo, scratchClaim, logger, settings.waits);
      !st) {
    return st;
  }
  auto ended =
      executeVrk(mode, settings.debugMode, ns, workerPod, client, scratchClaim, logger, settings.waits);
  if (!ended) return std::unexpected(ended.error());
  if (auto st = workerSucceeded(*ended); !st) return st;
  // Gone before any transfer pod mounts the scratch volume.
  if (auto st = deletePodIfExists(client, ns, workerPod, logger); !st) return st;
  if (auto st = executeVrkPvcBackup(**driver, ns, client, scratchClaim, logger, settings.waits); !st)
    return st;
  return deleteVrkPvcIfExists(client, ns, scratchClaim, logger, settings.waits);
}

}  // namespace

Status executeBackupRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                        stats::BackupCountByObject& stats) {
  if (settings.project.empty()) {
    if (auto st = backupPlatform(client, settings, logger, stats); !st) return st;
  }
  auto driver = newDriver(client, settings, projectsPvcSubDir, stats);
  if (!driver) return std::unexpected(driver.error());
  if (auto st = executeProjectPvcBackup(**driver, settings.project, client, logger); !st) return st;
  stats.DisplayBackupPVCStats();
  return {};
}

}  // namespace vrk::run
