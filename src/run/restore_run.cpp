#include "run/restore_run.h"

#include "run/backup_records.h"
#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/platform_worker.h"
#include "run/project_pvc_restore.h"
#include "run/run_guard.h"
#include "run/scratch_volume.h"
#include "run/vrk_pvc_restore.h"
#include "volume/backup_path_access.h"
#include "volume/backup_path_lock.h"

namespace vrk::run {
namespace {

// What both drivers of a run share.
struct RestoreTools {
  volume::HostTools host;
  volume::RestoreRecords records;
};

Result<std::unique_ptr<volume::RestoreInterface>> newRestoreDriver(const k8s::Client& client,
                                                                   const RunSettings& settings,
                                                                   std::string_view subDir,
                                                                   stats::BackupCountByObject& stats,
                                                                   const RestoreTools& tools) {
  return volume::newPvcRestore(client, std::string(transferPodName), settings.backupPath, std::string(subDir),
                               settings.waits.maxTry, settings.waits.delay, stats, tools.host, tools.records);
}

// The volumes are refilled first, so that the worker finds the dump in the
// scratch volume and MongoDB's files already in place. The driver has
// checked the platform's copy already.
Status restorePlatform(volume::RestoreInterface& driver, const k8s::Client& client,
                       const RunSettings& settings, const logger::Logger& logger) {
  const PlatformWorker worker = platformWorker(settings, restoreMode);
  if (auto st = prepareWorker(client, settings, worker, logger); !st) return st;
  if (auto st = executeVrkPvcRestore(driver, worker.ns, client, worker.scratchClaim, logger, settings.waits);
      !st)
    return st;
  if (auto st = runWorker(client, settings, worker, logger); !st) return st;
  if (auto st = deletePodIfExists(client, worker.ns, worker.pod, logger); !st) return st;
  return deleteVrkPvcIfExists(client, worker.ns, worker.scratchClaim, logger, settings.waits);
}

}  // namespace

Status executeRestoreRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                         stats::BackupCountByObject& stats) {
  // Nothing is stopped or deleted on a host that cannot run the copies,
  // nor while another run uses the backup path.
  RestoreTools tools{volume::hostToolsFor(client),
                     {.manifest = nullptr, .progressInterval = settings.progressInterval}};
  if (auto ready = volume::checkCopyHost(tools.host); !ready) return ready;
  if (auto closed =
          volume::closeBackupPath(settings.backupPath, volume::MissingPath::skip, tools.host, logger);
      !closed)
    return closed;
  auto lock = volume::lockBackupPath(settings.backupPath, volume::MissingPath::skip, tools.host, logger);
  if (!lock) return std::unexpected(lock.error());
  auto manifest = followManifest(client, settings, logger);
  if (!manifest) return std::unexpected(manifest.error());
  tools.records.manifest = *manifest;

  // Nothing is deleted or stopped unless there is a copy to restore, and
  // every copy the run will take can be read and is the backup's; nor by
  // an account that may not do all the run will do, nor in a namespace
  // another run is changing.
  std::unique_ptr<volume::RestoreInterface> platform;
  if (settings.project.empty()) {
    auto made = newRestoreDriver(client, settings, vrkSubDir, stats, tools);
    if (!made) return std::unexpected(made.error());
    platform = std::move(*made);
    const PlatformWorker worker = platformWorker(settings, restoreMode);
    if (auto st = platform->CheckVrkPvcRestore(worker.ns, worker.scratchClaim); !st) return st;
  }
  auto scope = runScope(client, settings);
  if (!scope) return std::unexpected(scope.error());
  if (auto allowed = checkRun(client, settings, *scope); !allowed) return allowed;
  auto driver = newRestoreDriver(client, settings, projectsPvcSubDir, stats, tools);
  if (!driver) return std::unexpected(driver.error());
  if (auto st = checkProjectPvcRestore(**driver, scope->projects); !st) return st;
  // Nor when the copies' kubectl reaches the cluster as another user than
  // the API calls, or cannot reach it.
  if (auto same = volume::checkCopyUser(tools.host, client); !same) return same;
  auto claims = claimRun(client, *scope, logger);
  if (!claims) return std::unexpected(claims.error());
  if (platform) {
    if (auto st = restorePlatform(*platform, client, settings, logger); !st) return st;
  }
  if (auto st = executeProjectPvcRestore(**driver, settings.project, scope->projects, client, logger); !st)
    return st;
  stats.DisplayRestorePVCStats();
  return {};
}

}  // namespace vrk::run
