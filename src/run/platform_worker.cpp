/*
 * Derives the names a platform phase works with and wraps the steps around its worker pod.
 * prepareWorker clears leftovers and creates the claim; runWorker mounts that same claim, taken
 * from the same PlatformWorker, and turns the pod's exit code into a Status.
 */
#include "run/platform_worker.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/scratch_volume.h"
#include "run/worker_pod.h"

namespace vrk::run {

PlatformWorker platformWorker(const RunSettings& settings, std::string_view mode) {
  const std::string prefix(vrkNamePrefix);
  return {settings.commonNamespace, std::string(mode), prefix + "-" + std::string(mode),
          prefix + "-" + std::string(backupMode)};
}

Status prepareWorker(const k8s::Client& client, const RunSettings& settings, const PlatformWorker& worker,
                     const logger::Logger& logger) {
  // Pods go before the claim: Kubernetes holds back the removal of a claim that a pod still uses,
  // so the wait inside ensureVrkPvcPresence could use up its tries.
  if (auto st = deletePodIfExists(client, worker.ns, std::string(transferPodName), logger); !st) return st;
  if (auto st = deletePodIfExists(client, worker.ns, worker.pod, logger); !st) return st;
  return ensureVrkPvcPresence(client, worker.ns, settings.volumeSizeInGo, worker.scratchClaim, logger,
                              settings.waits);
}

Status runWorker(const k8s::Client& client, const RunSettings& settings, const PlatformWorker& worker,
                 const logger::Logger& logger) {
  auto ended = executeVrk(worker.mode, settings.debugMode, worker.ns, worker.pod, client, worker.scratchClaim,
                          logger, settings.waits);
  if (!ended) return std::unexpected(ended.error());
  return workerSucceeded(*ended);
}

}  // namespace vrk::run
