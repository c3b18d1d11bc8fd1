/*
 * Takes the platform's two volumes in a fixed sequence: stop MongoDB, have the driver copy the
 * claims, delete the transfer pod. Each step runs only if the one before it succeeded.
 */
#include "run/vrk_pvc_backup.h"

#include "run/constants.h"
#include "run/delete_pod.h"
#include "run/stop_mongo.h"
#include "volume/pvc_restore.h"

namespace vrk::run {

Status executeVrkPvcBackup(volume::BackupInterface& driver, const std::string& ns, const k8s::Client& client,
                           const std::string& scratchClaim, const logger::Logger& logger, WaitParams waits) {
  logger->Infof("[VRK] Execute VRK PVC Backup");
  // Files copied while the server still writes to them may not fit together, so a failed stop ends
  // the phase before the driver is called.
  if (auto stopped = stopMongo(ns, client, logger, waits); !stopped) return stopped;
  // The scratch volume first: the worker's dump, then MongoDB's own files.
  const std::vector<std::string> claims = {scratchClaim, std::string(volume::mongodbPvcName)};
  if (auto copied = driver.RunVrkPvcBackup(ns, claims); !copied) return copied;
  logger->Infof("[VRK] Backup VRK PVC done !");
  logger->Infof("[VRK] Delete Transfer pod if necessary");
  return deletePodIfExists(client, ns, std::string(transferPodName), logger);
}

}  // namespace vrk::run
