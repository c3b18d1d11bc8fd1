/*
 * Picks pods in two passes: the managed-by label rules pods out first, then those without a claim
 * among their volumes are dropped.
 */
#include "volume/pods_to_kill.h"

#include <algorithm>

namespace vrk::volume {

std::set<std::string> listPodsToKill(const std::vector<k8s::Pod>& pods, const logger::Logger& logger) {
  std::set<std::string> names;
  if (pods.empty()) return names;
  // The filter logs pods that mount no claim too, so its debug line does not mean that a pod ends
  // up in the result.
  for (const auto& pod : listDeletablePods(pods, logger)) {
    if (hasPVC(pod)) names.insert(pod.metadata.name);
  }
  return names;
}

std::vector<k8s::Pod> listDeletablePods(const std::vector<k8s::Pod>& pods, const logger::Logger& logger) {
  std::vector<k8s::Pod> deletable;
  for (const auto& pod : pods) {
    if (pod.metadata.labels.contains(managedByLabel)) continue;
    logger->Debugf("No Label 'managed-by' found for pod %s", pod.metadata.name);
    deletable.push_back(pod);
  }
  return deletable;
}

bool hasPVC(const k8s::Pod& pod) {
  return std::any_of(pod.spec.volumes.begin(), pod.spec.volumes.end(),
                     [](const k8s::Volume& volume) { return volume.persistentVolumeClaim.has_value(); });
}

std::string stringifyMapKeys(const std::set<std::string>& names) {
  // The brackets appear only for the empty set: {a, b} gives "a, b".
  if (names.empty()) return "[]";
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace vrk::volume
