/*
 * Starts the pod that mounts a namespace's claims for a copy, after clearing away what still uses
 * them when asked to. cleanAppsAndStartTransferPod deletes deployments, then remaining pods, and
 * continues in startTransferPod, which creates the pod and waits for it. Callers that have nothing
 * to clear enter at startTransferPod. The mount paths reach the caller only once the wait has
 * succeeded.
 */
#include "volume/transfer_pod.h"

#include "volume/pods_to_kill.h"
#include "volume/pvc_names.h"

namespace vrk::volume {

Result<std::vector<std::string>> transferPod::cleanAppsAndStartTransferPod(
    const std::string& ns, const std::vector<std::string>& claims, Wipe wipe) const {
  auto deployments = k8sClient.DeleteAppV2DeploymentsIfExists(ns, waitingMaxTry, waitingDelay);
  if (!deployments) return std::unexpected(deployments.error());
  logger->Debugf("Deleted deployments for app V2 : %d", deployments->size());

  // Listed after the deployments are deleted, so that the list reflects what remains without them.
  auto pods = k8sClient.ListPods(ns);
  if (!pods) return std::unexpected(pods.error());
  const auto toKill = listPodsToKill(*pods, logger);
  if (toKill.empty()) {
    logger->Infof("All PVCs are no longer linked to their pods");
  } else {
    statsBackupRestore.AddStat(stats::NewStatTypeAsString(ns),
                               stats::ObjectType(stats::ObjectType::PodsToKill),
                               static_cast<std::int64_t>(toKill.size()));
    logger->Infof("Some PVCs are still bound to pods : %s", stringifyMapKeys(toKill));
    // The first failed deletion ends the call, before any transfer pod is created or claim wiped.
    for (const auto& name : toKill) {
      logger->Debugf("Trying to kill pod %s...", name);
      if (auto deleted = k8sClient.DeletePodIfExists(ns, name); !deleted)
        return std::unexpected(deleted.error());
    }
  }
  logger->Infof("Start pod Transfer with PVCs of project");
  return startTransferPod(ns, claims, wipe);
}

Result<std::vector<std::string>> transferPod::startTransferPod(const std::string& ns,
                                                               const std::vector<std::string>& claims,
                                                               Wipe wipe) const {
  logger->Debugf("Starting pod Transfer with PVCs %s on project %s", joinNames(claims), ns);
  auto paths = startPodTransferPVC(ns, claims, wipe);
  if (!paths) return paths;
  logger->Debugf("Waiting for the pod Transfer is started...");
  if (auto started = k8sClient.WaitPodStartedOrTerminated(ns, transferPodName, waitingMaxTry, waitingDelay);
      !started) {
    // The plain error suffices when nothing could have been wiped. Otherwise the pod exists and
    // may have begun its wipe, so the message names the claims at risk.
    if (wipe == Wipe::no || claims.empty()) return std::unexpected(started.error());
    return fail("the transfer pod in " + ns + " did not start, and its wipe may already have emptied PVCs " +
                joinNames(claims) + ": " + started.error().message());
  }
  return paths;
}

// Returns as soon as the cluster accepts the pod, without waiting for it to run.
Result<std::vector<std::string>> transferPod::startPodTransferPVC(const std::string& ns,
                                                                  const std::vector<std::string>& claims,
                                                                  Wipe wipe) const {
  logger->Infof("Creating pod Transfer with image '%s'", std::string(transferImage));
  if (wipe == Wipe::yes) logger->Infof("Pod Transfer : delete PVCs content");
  // One manifest yields both the pod and the mount paths, which keeps the two in agreement.
  auto manifest = transferPodManifest(transferPodName, ns, subPath, claims, wipe);
  auto created = k8sClient.BuiltInClient.Pods(ns).Create(k8sClient.Context, manifest.pod, {});
  if (!created) return std::unexpected(created.error());
  return std::move(manifest.mountPaths);
}

}  // namespace vrk::volume
