#include "run/backup_run.h"

#include <chrono>

#include "run/backup_records.h"
#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/platform_worker.h"
#include "run/project_pvc_backup.h"
#include "run/run_guard.h"
#include "run/scratch_volume.h"
#include "run/vrk_pvc_backup.h"
#include "util/utc_time.h"
#include "volume/backup_path_access.h"
#include "volume/backup_path_lock.h"

namespace vrk::run {
namespace {

// What both drivers of a run share.
struct BackupTools {
  volume::HostTools host;
  // Its manifest is null until executeBackupRun has obtained one, and stays null for a project
  // backup of a path without a manifest.
  volume::BackupRecords records;
};

Result<std::unique_ptr<volume::BackupInterface>> newBackupDriver(const k8s::Client& client,
                                                                 const RunSettings& settings,
                                                                 std::string_view subDir,
                                                                 stats::BackupCountByObject& stats,
                                                                 const BackupTools& tools) {
  return volume::newPvcBackup(client, std::string(transferPodName), settings.backupPath, std::string(subDir),
                              settings.waits.maxTry, settings.waits.delay, stats, tools.host, tools.records);
}

// The worker dumps the platform into the scratch volume, which is then
// copied with MongoDB's volume.
Status backupPlatform(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                      stats::BackupCountByObject& stats, const BackupTools& tools) {
  const PlatformWorker worker = platformWorker(settings, backupMode);
  // Made before the worker is prepared, so a driver that cannot be created ends the phase with the
  // cluster untouched by it.
  auto driver = newBackupDriver(client, settings, vrkSubDir, stats, tools);
  if (!driver) return std::unexpected(driver.error());

  if (auto st = prepareWorker(client, settings, worker, logger); !st) return st;
  if (auto st = runWorker(client, settings, worker, logger); !st) return st;
  // Gone before any transfer pod mounts the scratch volume.
  if (auto st = deletePodIfExists(client, worker.ns, worker.pod, logger); !st) return st;
  if (auto st = executeVrkPvcBackup(**driver, worker.ns, client, worker.scratchClaim, logger, settings.waits);
      !st)
    return st;
  // Reached only after the copy succeeded; an earlier failure leaves the scratch volume, and the
  // dump in it, in place.
  return deleteVrkPvcIfExists(client, worker.ns, worker.scratchClaim, logger, settings.waits);
}

}  // namespace

Status executeBackupRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                        stats::BackupCountByObject& stats) {
  // Nothing is stopped or deleted on a host that cannot run the copies,
  // nor while another run uses the backup path.
  BackupTools tools{volume::hostToolsFor(client),
                    {.manifest = nullptr, .progressInterval = settings.progressInterval}};
  if (auto ready = volume::checkCopyHost(tools.host); !ready) return ready;
  if (auto closed =
          volume::closeBackupPath(settings.backupPath, volume::MissingPath::create, tools.host, logger);
      !closed)
    return closed;
  auto lock = volume::lockBackupPath(settings.backupPath, volume::MissingPath::create, tools.host, logger);
  if (!lock) return std::unexpected(lock.error());
  // Nor by an account that may not do all the run will do, nor in a
  // namespace another run is changing.
  auto scope = runScope(client, settings);
  if (!scope) return std::unexpected(scope.error());
  if (auto allowed = checkRun(client, settings, *scope); !allowed) return allowed;
  // Nor when the copies' kubectl reaches the cluster as another user than
  // the API calls, or cannot reach it.
  if (auto same = volume::checkCopyUser(tools.host, client); !same) return same;
  auto claims = claimRun(client, *scope, logger);
  if (!claims) return std::unexpected(claims.error());
  auto manifest = keepManifest(client, settings, tools.host, logger);
  if (!manifest) return std::unexpected(manifest.error());
  tools.records.manifest = *manifest;

  if (settings.project.empty()) {
    if (auto st = backupPlatform(client, settings, logger, stats, tools); !st) return st;
  }
  auto driver = newBackupDriver(client, settings, projectsPvcSubDir, stats, tools);
  if (!driver) return std::unexpected(driver.error());
  if (auto st = executeProjectPvcBackup(**driver, settings.project, scope->projects, client, logger); !st)
    return st;
  if (*manifest) {
    if (auto st = (*manifest)->finish(utcTime(std::chrono::system_clock::now())); !st) return st;
  }
  stats.DisplayBackupPVCStats();
  return {};
}

}  // namespace vrk::run
