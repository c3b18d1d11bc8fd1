/*
 * Looks the pod up first and asks for the deletion only when it is there; a failed lookup is
 * returned as the error, with nothing deleted.
 */
#include "run/delete_pod.h"

namespace vrk::run {

Status deletePodIfExists(const k8s::Client& client, const std::string& ns, const std::string& name,
                         const logger::Logger& logger) {
  logger->Infof("Ensure previous %s pod doesn't exist", name);
  auto exists = client.PodExists(ns, name);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  logger->Infof("Pod %s exists. Deleting it", name);
  return client.DeletePodIfExists(ns, name);
}

}  // namespace vrk::run
