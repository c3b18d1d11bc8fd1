#include "volume/pvc_restore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "volume/copy_verification.h"
#include "volume/project_claims.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

bool isDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// What a restore copied: each entry of the local directory, named as in
// the pod (podDir/entry), in name order.
Result<std::vector<std::string>> claimsCopied(const std::string& podDir, const std::string& localDir) {
  std::vector<std::string> roots;
  std::error_code error;
  std::filesystem::directory_iterator entries(localDir, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
    roots.push_back(joinPath({podDir, entries->path().filename().native()}));
  if (error) return fail("list " + localDir + ": " + error.message());
  std::sort(roots.begin(), roots.end());
  return roots;
}

// The folder that holds podDir's copy at localDir: localDir less podDir's
// elements at its end.
std::string baseOf(const std::string& localDir, const std::string& podDir) {
  std::filesystem::path base = localDir;
  const std::filesystem::path inPod = podDir;
  for (auto element = inPod.begin(); element != inPod.end(); ++element) base = base.parent_path();
  return base.empty() ? "." : base.string();
}

}  // namespace

Status PvcRestore::RunProjectPvcRestore(const std::string& ns, MissingCopy ifMissing) {
  const auto& client = transferPod_.k8sClient;
  const auto& logger = transferPod_.logger;
  auto claims = listProjectClaims(client, ns);
  if (!claims) return std::unexpected(claims.error());
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  // Without a copy there is nothing to refill the claims with: they are
  // not wiped, and the namespace is not counted as restored.
  if (!claims->empty() && !isDirectory(localDir)) {
    if (ifMissing == MissingCopy::fail) {
      return fail("cannot restore " + ns + ": the backup path holds no copy of it (" + localDir +
                  " is not a directory)");
    }
    logger->Infof("No copy of %s in the backup path (%s is not a directory): its PVCs are left as they are",
                  ns, localDir);
    return {};
  }
  const auto names = countProjectClaims(transferPod_, ns, *claims,
                                        stats::ObjectType(stats::ObjectType::PVCsToRestore), "restore");
  if (names.empty()) return {};

  auto paths = transferPod_.cleanAppsAndStartTransferPod(ns, names, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  logger->Infof("Execute remote command to the Transfer pod");
  return restoreCommand(ns, podDirectory(transferPod_.subPath, ns), localDir);
}

Status PvcRestore::CheckVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) const {
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  for (const std::string& claim : {scratchClaim, std::string(mongodbPvcName)}) {
    const std::string copy = joinPath({localDir, claim});
    if (!isDirectory(copy)) {
      return fail("cannot restore " + ns + ": the backup path holds no copy of PVC " + claim + " (" + copy +
                  " is not a directory)");
    }
  }
  return {};
}

Status PvcRestore::RunVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) {
  if (auto present = CheckVrkPvcRestore(ns, scratchClaim); !present) return present;
  transferPod_.logger->Infof("[VRK] Start pod Transfer with PVC of VRK");
  const std::vector<std::string> claims = {scratchClaim, std::string(mongodbPvcName)};
  auto paths = transferPod_.startTransferPod(ns, claims, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("[VRK] Execute remote command to the Transfer pod");
  return restoreCommand(ns, podDirectory(transferPod_.subPath, ns),
                        localDirectory(transferPod_.backupPath, transferPod_.subPath, ns));
}

Status PvcRestore::restoreCommand(const std::string& ns, const std::string& podDir,
                                  const std::string& localDir) {
  auto claims = claimsCopied(podDir, localDir);
  if (!claims) return std::unexpected(claims.error());
  const auto copy = restorePipeline(tools_.host, localDir, ns, transferPod_.transferPodName, podDir);
  const CopiedTrees trees{ns, transferPod_.transferPodName, *claims, baseOf(localDir, podDir)};
  return copyVerified(copy, trees, CopyDirection::toPod, tools_.host, *tools_.runner, transferPod_.logger);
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
