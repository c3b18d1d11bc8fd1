#include "volume/pvc_backup.h"

#include "volume/project_claims.h"
#include "volume/staged_backup.h"
#include "volume/volume_paths.h"

namespace vrk::volume {

Status PvcBackup::RunProjectPvcBackup(const std::string& ns) {
  auto claims = listProjectClaims(transferPod_.k8sClient, ns);
  if (!claims) return std::unexpected(claims.error());
  const auto names = countProjectClaims(transferPod_, ns, *claims,
                                        stats::ObjectType(stats::ObjectType::PVCsToBackup), "backup");
  if (names.empty()) return {};

  auto paths = transferPod_.cleanAppsAndStartTransferPod(ns, names, Wipe::no);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("Execute remote command to the Transfer pod");
  return backupCommand(ns, *paths);
}

Status PvcBackup::RunVrkPvcBackup(const std::string& ns, const std::vector<std::string>& claims) {
  transferPod_.logger->Infof("[VRK] Start pod Transfer with PVC of VRK");
  auto paths = transferPod_.startTransferPod(ns, claims, Wipe::no);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("[VRK] Execute remote command to the Transfer pod");
  return backupCommand(ns, *paths);
}

Status PvcBackup::backupCommand(const std::string& ns, const std::vector<std::string>& mountPaths) {
  const BackupTarget target{
      .ns = ns,
      .pod = transferPod_.transferPodName,
      .mountPaths = mountPaths,
      .podDir = podDirectory(transferPod_.subPath, ns),
      .localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns),
  };
  return stagedBackup(target, tools_.host, *tools_.runner, transferPod_.logger);
}

Result<std::unique_ptr<BackupInterface>> NewPvcBackup(const k8s::Client& client,
                                                      const std::string& transferPodName,
                                                      const std::string& backupPath,
                                                      const std::string& subPath, std::int64_t waitingMaxTry,
                                                      std::int64_t waitingDelay,
                                                      stats::BackupCountByObject& stats) {
  return newPvcBackup(client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats,
                      hostToolsFor(client));
}

Result<std::unique_ptr<BackupInterface>> newPvcBackup(const k8s::Client& client,
                                                      const std::string& transferPodName,
                                                      const std::string& backupPath,
                                                      const std::string& subPath, std::int64_t waitingMaxTry,
                                                      std::int64_t waitingDelay,
                                                      stats::BackupCountByObject& stats, HostTools tools) {
  auto logger = logger::New();
  if (!logger) return std::unexpected(logger.error());
  transferPod pod{*logger, client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats};
  return std::make_unique<PvcBackup>(std::move(pod), std::move(tools));
}

}  // namespace vrk::volume
