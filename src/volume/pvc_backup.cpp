/*
 * Drives the copy of a namespace's claims into the local backup path. Both entry points get the
 * transfer pod running with the claims mounted and pass its mount paths to backupCommand(), which
 * sets up the target, the progress report and the manifest watcher for stagedBackup(). The watcher
 * turns the two swap callbacks into the keeper's replacing() and replaced(). Without a manifest in
 * the records, the same copy runs with no watcher and no expected size.
 */
#include "volume/pvc_backup.h"

#include "volume/copy_progress.h"
#include "volume/project_claims.h"
#include "volume/staged_backup.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// The namespace's entry in the manifest, kept in step with its swap.
class ManifestEntryWatcher final : public SwapWatcher {
 public:
  ManifestEntryWatcher(ManifestKeeper& manifest, std::string phase, std::string ns,
                       std::vector<std::string> claims)
      : manifest_(manifest), phase_(std::move(phase)), ns_(std::move(ns)), claims_(std::move(claims)) {}

  Status replacing(const ListingSummary& copy) override {
    return manifest_.replacing(phase_, ns_, claims_, copy);
  }
  Status replaced() override { return manifest_.replaced(phase_, ns_); }

 private:
  // Held by reference: the keeper must outlive the watcher, which backupCommand() creates for a
  // single copy.
  ManifestKeeper& manifest_;
  std::string phase_;
  std::string ns_;
  std::vector<std::string> claims_;
};

}  // namespace

Status PvcBackup::RunProjectPvcBackup(const std::string& ns) {
  auto claims = listProjectClaims(transferPod_.k8sClient, ns);
  if (!claims) return std::unexpected(claims.error());
  const auto names = countProjectClaims(transferPod_, ns, *claims,
                                        stats::ObjectType(stats::ObjectType::PVCsToBackup), "backup");
  if (names.empty()) {
    // Only noted here; the entry leaves the manifest when the keeper finishes. The run counts as a
    // success and no transfer pod is started.
    if (records_.manifest) records_.manifest->foundEmpty(transferPod_.subPath, ns);
    return {};
  }

  // Wipe::no because the claims' content is what gets copied; a restore passes Wipe::yes.
  auto paths = transferPod_.cleanAppsAndStartTransferPod(ns, names, Wipe::no);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("Execute remote command to the Transfer pod");
  return backupCommand(ns, names, *paths);
}

// Takes the claims from the caller: unlike the project run, it neither checks that the namespace
// is a project nor adds to the statistics.
Status PvcBackup::RunVrkPvcBackup(const std::string& ns, const std::vector<std::string>& claims) {
  transferPod_.logger->Infof("[VRK] Start pod Transfer with PVC of VRK");
  auto paths = transferPod_.startTransferPod(ns, claims, Wipe::no);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("[VRK] Execute remote command to the Transfer pod");
  return backupCommand(ns, claims, *paths);
}

Status PvcBackup::backupCommand(const std::string& ns, const std::vector<std::string>& claims,
                                const std::vector<std::string>& mountPaths) {
  // Both directories derive from the same subPath and namespace, and subPath is also the phase
  // under which the manifest files the entry.
  const BackupTarget target{
      .ns = ns,
      .pod = transferPod_.transferPodName,
      .mountPaths = mountPaths,
      .podDir = podDirectory(transferPod_.subPath, ns),
      .localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns),
  };
  std::optional<CopySize> expected;
  std::optional<ManifestEntryWatcher> watcher;
  if (records_.manifest) {
    // Must be asked before the copy starts, since replacing() overwrites the entry with the new
    // figures. The size is marked as estimated because the claims may have changed since the last
    // copy; with no earlier entry, expected stays empty.
    if (auto last = records_.manifest->lastBytes(transferPod_.subPath, ns))
      expected = CopySize{.bytes = *last, .estimated = true};
    watcher.emplace(*records_.manifest, transferPod_.subPath, ns, claims);
  }
  CopyProgress progress(transferPod_.logger, ns, expected, records_.progressInterval);
  // The watcher and progress are passed as pointers to locals, which live until stagedBackup()
  // returns.
  return stagedBackup(target, tools_.host, *tools_.runner, transferPod_.logger, watcher ? &*watcher : nullptr,
                      &progress);
}

Result<std::unique_ptr<BackupInterface>> NewPvcBackup(const k8s::Client& client,
                                                      const std::string& transferPodName,
                                                      const std::string& backupPath,
                                                      const std::string& subPath, std::int64_t waitingMaxTry,
                                                      std::int64_t waitingDelay,
                                                      stats::BackupCountByObject& stats) {
  // Leaves records at its default, so drivers built this way keep no manifest and report progress
  // at the default interval of 10 seconds.
  return newPvcBackup(client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats,
                      hostToolsFor(client));
}

Result<std::unique_ptr<BackupInterface>> newPvcBackup(
    const k8s::Client& client, const std::string& transferPodName, const std::string& backupPath,
    const std::string& subPath, std::int64_t waitingMaxTry, std::int64_t waitingDelay,
    stats::BackupCountByObject& stats, HostTools tools, BackupRecords records) {
  auto logger = logger::New();
  if (!logger) return std::unexpected(logger.error());
  transferPod pod{*logger, client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats};
  return std::make_unique<PvcBackup>(std::move(pod), std::move(tools), std::move(records));
}

}  // namespace vrk::volume
