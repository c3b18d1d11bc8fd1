/*
 * Classifies objects by exact labels or names and reads pod progress from container statuses. The
 * deployment, namespace and project checks build their label keys from one shared prefix, and an
 * object without the label matches neither type.
 */
#include "k8s/selection.h"

#include "util/build_settings.h"

namespace vrk::k8s {

std::string typeLabel() {
  return std::string(settings::PlatformLabelPrefix) + "/type";
}

std::string controllerLabel() {
  return std::string(settings::PlatformLabelPrefix) + "/controller";
}

bool isAppV2(const Deployment& deployment) {
  return labelValue(deployment.metadata.labels, typeLabel()) == "app";
}

bool isProjectNamespace(const Namespace& ns) {
  return labelValue(ns.metadata.labels, typeLabel()) == "project";
}

bool isMinioClaim(const PersistentVolumeClaim& claim) {
  return claim.metadata.name == "minio";
}

std::optional<std::string> controllerState(const project::Project& project) {
  return labelValue(project.metadata.labels, controllerLabel());
}

bool startedOrTerminated(const Pod& pod) {
  const auto& statuses = pod.status.containerStatuses;
  // A pod that has no container status yet, for example while it is unscheduled, counts as not
  // started.
  if (statuses.empty()) return false;
  const auto& state = statuses.front().state;
  // Terminated counts as well, because a short-lived container can start and end between two
  // polls.
  return state.running.has_value() || state.terminated.has_value();
}

std::optional<ContainerStateTerminated> terminatedState(const Pod& pod) {
  const auto& statuses = pod.status.containerStatuses;
  if (statuses.empty()) return std::nullopt;
  return statuses.front().state.terminated;
}

}  // namespace vrk::k8s
