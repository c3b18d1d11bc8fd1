#include "volume/pvc_restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/interrupt_guard.h"
#include "util/errno_text.h"
#include "volume/copy_verification.h"
#include "volume/project_claims.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// Whether the copy folder is there: nullopt when it is absent, an error
// when it cannot be told (a permission, a file in its place, an unreadable
// share): such a copy is not taken for a missing one.
Result<bool> folderExists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    return fail("cannot read the copy " + path + ": not a directory");
  }
  if (errno == ENOENT) return false;
  return fail("cannot read the copy " + path + ": " + errnoText(errno));
}

// The folder that holds the namespace's copy: its local directory, or the
// earlier copy a backup moved aside when it was cut off between its two
// renames; nullopt when there is neither.
Result<std::optional<std::string>> copyFolder(const std::string& localDir) {
  auto exists = folderExists(localDir);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return localDir;
  const std::string previous = previousDirectory(localDir);
  auto aside = folderExists(previous);
  if (!aside) return std::unexpected(aside.error());
  if (!*aside) return std::nullopt;
  return previous;
}

// copyFolder, saying so when the copy is the one left aside.
Result<std::optional<std::string>> takeCopyFolder(const std::string& localDir, const logger::Logger& logger) {
  auto folder = copyFolder(localDir);
  if (folder && *folder && **folder != localDir) {
    logger->Infof("No folder %s: restoring %s, the copy that a backup cut off while replacing it left aside",
                  localDir, **folder);
  }
  return folder;
}

}  // namespace

Status PvcRestore::RunProjectPvcRestore(const std::string& ns, MissingCopy ifMissing) {
  const auto& client = transferPod_.k8sClient;
  const auto& logger = transferPod_.logger;
  auto claims = listProjectClaims(client, ns);
  if (!claims) return std::unexpected(claims.error());
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  const std::string podDir = podDirectory(transferPod_.subPath, ns);
  // Without a copy there is nothing to refill the claims with: they are
  // not wiped, and the namespace is not counted as restored. The copy is
  // listed before anything is deleted, so that one that cannot be read
  // fails here.
  std::optional<LocalCopy> local;
  if (!claims->empty()) {
    auto folder = takeCopyFolder(localDir, logger);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) {
      if (ifMissing == MissingCopy::fail) {
        return fail("cannot restore " + ns + ": the backup path holds no copy of it (" + localDir +
                    " is not a directory)");
      }
      logger->Infof("No copy of %s in the backup path (%s is not a directory): its PVCs are left as they are",
                    ns, localDir);
      return {};
    }
    auto listed = listLocalCopy(**folder, podDir, tools_.host, *tools_.runner, logger);
    if (!listed) return std::unexpected(listed.error());
    local = std::move(*listed);
  }
  const auto names = countProjectClaims(transferPod_, ns, *claims,
                                        stats::ObjectType(stats::ObjectType::PVCsToRestore), "restore");
  if (names.empty()) return {};

  auto paths = transferPod_.cleanAppsAndStartTransferPod(ns, names, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  logger->Infof("Execute remote command to the Transfer pod");
  return restoreCommand(ns, *local);
}

Status PvcRestore::CheckProjectPvcRestore(const std::string& ns) const {
  auto folder = copyFolder(localDirectory(transferPod_.backupPath, transferPod_.subPath, ns));
  if (!folder) return std::unexpected(folder.error());
  return {};
}

Status PvcRestore::CheckVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) {
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  const std::string podDir = podDirectory(transferPod_.subPath, ns);
  auto folder = takeCopyFolder(localDir, transferPod_.logger);
  if (!folder) return std::unexpected(folder.error());
  std::optional<LocalCopy> local;
  if (*folder) {
    auto listed = listLocalCopy(**folder, podDir, tools_.host, *tools_.runner, transferPod_.logger);
    if (!listed) return std::unexpected(listed.error());
    local = std::move(*listed);
  }
  for (const std::string& claim : {scratchClaim, std::string(mongodbPvcName)}) {
    const bool copied = local && std::ranges::count(local->roots, joinPath({podDir, claim})) > 0;
    if (!copied) {
      return fail("cannot restore " + ns + ": the backup path holds no copy of PVC " + claim + " (" +
                  joinPath({localDir, claim}) + " is not a directory)");
    }
  }
  platformCopy_ = std::move(local);
  return {};
}

Status PvcRestore::RunVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) {
  if (!platformCopy_) {
    if (auto present = CheckVrkPvcRestore(ns, scratchClaim); !present) return present;
  }
  transferPod_.logger->Infof("[VRK] Start pod Transfer with PVC of VRK");
  const std::vector<std::string> claims = {scratchClaim, std::string(mongodbPvcName)};
  auto paths = transferPod_.startTransferPod(ns, claims, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("[VRK] Execute remote command to the Transfer pod");
  return restoreCommand(ns, *platformCopy_);
}

Status PvcRestore::restoreCommand(const std::string& ns, const LocalCopy& local) {
  // A hang-up or an interrupt between the copy's steps fails the step it
  // falls in, or the next one, instead of ending the tool.
  host::InterruptGuard guard;
  const auto copy =
      restorePipeline(tools_.host, local.folder, ns, transferPod_.transferPodName, local.podDir);
  const CopiedTrees trees{ns, transferPod_.transferPodName, local.roots, ""};
  if (auto done = restoreVerified(copy, trees, local, tools_.host, *tools_.runner, transferPod_.logger);
      !done)
    return done;
  return guard.check();
}

Result<std::unique_ptr<RestoreInterface>> NewPvcRestore(const k8s::Client& client,
                                                        const std::string& transferPodName,
                                                        const std::string& backupPath,
                                                        const std::string& subPath,
                                                        std::int64_t waitingMaxTry, std::int64_t waitingDelay,
                                                        stats::BackupCountByObject& stats) {
  return newPvcRestore(client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats,
                       hostToolsFor(client));
}

Result<std::unique_ptr<RestoreInterface>> newPvcRestore(const k8s::Client& client,
                                                        const std::string& transferPodName,
                                                        const std::string& backupPath,
                                                        const std::string& subPath,
                                                        std::int64_t waitingMaxTry, std::int64_t waitingDelay,
                                                        stats::BackupCountByObject& stats, HostTools tools) {
  auto logger = logger::New();
  if (!logger) return std::unexpected(logger.error());
  transferPod pod{*logger, client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats};
  return std::make_unique<PvcRestore>(std::move(pod), std::move(tools));
}

}  // namespace vrk::volume
