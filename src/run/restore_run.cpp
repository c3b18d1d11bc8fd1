#include "run/restore_run.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/platform_worker.h"
#include "run/project_pvc_restore.h"
#include "run/scratch_volume.h"
#include "run/vrk_pvc_restore.h"

namespace vrk::run {
namespace {

Result<std::unique_ptr<volume::RestoreInterface>> newRestoreDriver(const k8s::Client& client,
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
  const PlatformWorker worker = platformWorker(settings, restoreMode);
  auto driver = newRestoreDriver(client, settings, vrkSubDir, stats);
  if (!driver) return std::unexpected(driver.error());
  // Nothing is deleted or stopped unless there is a copy to restore.
  if (auto st = (*driver)->CheckVrkPvcRestore(worker.ns, worker.scratchClaim); !st) return st;

  if (auto st = prepareWorker(client, settings, worker, logger); !st) return st;
  if (auto st =
          executeVrkPvcRestore(**driver, worker.ns, client, worker.scratchClaim, logger, settings.waits);
      !st)
    return st;
  if (auto st = runWorker(client, settings, worker, logger); !st) return st;
  if (auto st = deletePodIfExists(client, worker.ns, worker.pod, logger); !st) return st;
  return deleteVrkPvcIfExists(client, worker.ns, worker.scratchClaim, logger, settings.waits);
}

}  // namespace

Status executeRestoreRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                         stats::BackupCountByObject& stats) {
  // Nothing is stopped or deleted on a host that cannot run the copies.
  if (auto ready = volume::checkCopyHost(volume::hostToolsFor(client)); !ready) return ready;
  auto driver = newRestoreDriver(client, settings, projectsPvcSubDir, stats);
  if (!driver) return std::unexpected(driver.error());
  // A project's copy that cannot be read fails the run before the platform
  // phase stops MongoDB.
  if (auto st = checkProjectPvcRestore(**driver, settings.project, client); !st) return st;
  if (settings.project.empty()) {
    if (auto st = restorePlatform(client, settings, logger, stats); !st) return st;
  }
  if (auto st = executeProjectPvcRestore(**driver, settings.project, client, logger); !st) return st;
  stats.DisplayRestorePVCStats();
  return {};
}

}  // namespace vrk::run
