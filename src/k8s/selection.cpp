#include "k8s/selection.h"

#include "util/build_settings.h"

namespace vrk::k8s {
namespace {

// A container's message (the tail of its log, for one that falls back to
// it) on one line, as an error's text is logged.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string line;
  for (char c : text) {
    if (c == '\n')
      line += "; ";
    else
      line += c;
  }
  return line;
}

}  // namespace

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

std::optional<std::string> failedBeforeStart(const Pod& pod) {
  for (const auto& init : pod.status.initContainerStatuses) {
    const auto& ended = init.state.terminated;
    if (!ended || ended->exitCode == 0) continue;
    std::string why = "init container " + init.name + " of pod " + pod.metadata.name +
                      " ended with exit code " + std::to_string(ended->exitCode);
    if (!ended->message.empty()) why += ": " + oneLine(ended->message);
    return why;
  }
  if (pod.status.phase != "Failed" || startedOrTerminated(pod)) return std::nullopt;
  std::string why = "pod " + pod.metadata.name + " failed";
  for (const auto& part : {pod.status.reason, pod.status.message}) {
    if (!part.empty()) why += ": " + oneLine(part);
  }
  return why;
}

std::optional<ContainerStateTerminated> terminatedState(const Pod& pod) {
  const auto& statuses = pod.status.containerStatuses;
  if (statuses.empty()) return std::nullopt;
  return statuses.front().state.terminated;
}

}  // namespace vrk::k8s
