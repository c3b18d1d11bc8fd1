/*
 * Scales the deployment down, then waits for its pods to end, so that the data files are at rest
 * when the caller copies them.
 */
#include "run/stop_mongo.h"

#include "run/constants.h"

namespace vrk::run {

Status stopMongo(const std::string& ns, const k8s::Client& client, const logger::Logger& logger,
                 WaitParams waits) {
  logger->Infof("[VRK] Stopping Mongo...");
  if (auto scaled = client.ScaleDeployment(ns, std::string(mongodbDeploymentName), 0); !scaled) return scaled;
  logger->Debugf("[VRK] Waiting for Mongo pod to stop...");
  // Scaling only records the wanted replica count and the pod ends later. If this wait fails, the
  // deployment stays at zero.
  if (auto gone =
          client.WaitTerminatedPodByAppLabel(ns, std::string(mongodbAppLabel), waits.maxTry, waits.delay);
      !gone) {
    return gone;
  }
  logger->Infof("[VRK] Mongo stopped");
  return {};
}

}  // namespace vrk::run
