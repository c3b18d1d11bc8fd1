/*
 * Refills the platform's two volumes once MongoDB is stopped, and deletes the transfer pod last;
 * an error in one step ends the sequence there.
 */
#include "run/vrk_pvc_restore.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/stop_mongo.h"

namespace vrk::run {

Status executeVrkPvcRestore(volume::RestoreInterface& driver, const std::string& ns,
                            const k8s::Client& client, const std::string& scratchClaim,
                            const logger::Logger& logger, WaitParams waits) {
  logger->Infof("[VRK] Execute VRK PVC Restore");
  // A running server would have its data files replaced underneath it, so the driver is not called
  // unless the stop succeeded.
  if (auto stopped = stopMongo(ns, client, logger, waits); !stopped) return stopped;
  // The driver adds MongoDB's claim itself.
  if (auto copied = driver.RunVrkPvcRestore(ns, scratchClaim); !copied) return copied;
  logger->Infof("[VRK] Restore VRK PVC done !");
  logger->Infof("[VRK] Delete Transfer pod if necessary");
  return deletePodIfExists(client, ns, std::string(transferPodName), logger);
}

}  // namespace vrk::run
