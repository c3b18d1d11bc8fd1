#include "run/restore_run.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/project_pvc_restore.h"
#include "run/scratch_volume.h"
#include "run/vrk_pvc_restore.h"
#include "run/worker_pod.h"

namespace vrk::run {
namespace {

Result<std::unique_ptr<volume::RestoreInterface>> newDriver(const k8s::Client& client,
                                                            const RunSettings& settings,
                                                            std::string_view subDir,
                                                            stats::BackupCountByObject& stats) {
  return volume::NewPvcRestore(client, std::string(transferPodName), settings.backupPath, std::string(subDir),
                               settings.waits.maxTry, settings.waits.delay, stats);
}

// The volumes are refilled first, so that the worker finds the dump in the
// scratch volume and MongoDB's files already in place.
Status restorePlatform(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                       stats::BackupCountByObject& stats) {
  const std::string& ns = settings.commonNamespace;
  const std::string mode(restoreMode);
  const std::string workerPod = std::string(vrkNamePrefix) + "-" + mode;
  // The same scratch volume name as a backup's.
  const std::string scratchClaim = std::string(vrkNamePrefix) + "-" + std::string(backupMode);
  auto driver = newDriver(client, settings, vrkSubDir, stats);
  if (!driver) return std::unexpected(driver.error());
  // Nothing is deleted or stopped unless there is a copy to restore.
  if (auto st = (*driver)->CheckVrkPvcRestore(ns, scratchClaim); !st) return st;

  if (auto st = deletePodIfExists(client, ns, std::string(transferPodName), logger); !st) return st;
  if (auto st = deletePodIfExists(client, ns, workerPod, logger); !st) return st;
  if (auto st =
          ensureVrkPvcPresence(client, ns, settings.volumeSizeInGo, scratchClaim, logger, settings.waits);
      !st) {
    return st;
  }
  if (auto st = executeVrkPvcRestore(**driver, ns, client, scratchClaim, logger, settings.waits); !st)
    return st;
  auto ended =
      executeVrk(mode, settings.debugMode, ns, workerPod, client, scratchClaim, logger, settings.waits);
  if (!ended) return std::unexpected(ended.error());
  if (auto st = workerSucceeded(*ended); !st) return st;
  if (auto st = deletePodIfExists(client, ns, workerPod, logger); !st) return st;
  return deleteVrkPvcIfExists(client, ns, scratchClaim, logger, settings.waits);
}

}  // namespace

Status executeRestoreRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                         stats::BackupCountByObject& stats) {
  if (settings.project.empty()) {
    if (auto st = restorePlatform(client, settings, logger, stats); !st) return st;
  }
  auto driver = newDriver(client, settings, projectsPvcSubDir, stats);
  if (!driver) return std::unexpected(driver.error());
  if (auto st = executeProjectPvcRestore(**driver, settings.project, client, logger); !st) return st;
  stats.DisplayRestorePVCStats();
  return {};
}

}  // namespace vrk::run
