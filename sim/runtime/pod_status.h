// What a kubelet reports about a pod: the state of each container and the
// phase and conditions derived from them, rendered as a PodStatus object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kubesim {

enum class ContainerPhase { waiting, running, terminated };

struct ContainerStatus {
  std::string name;
  std::string image;
  std::string imageId;      // set once the image is "pulled"
  std::string containerId;  // set once the container is created
  ContainerPhase phase = ContainerPhase::waiting;
  std::string reason;  // of waiting or terminated
  std::string message;
  std::string startedAt;  // RFC 3339
  std::string finishedAt;
  int exitCode = 0;
  int signal = 0;
};

struct PodCondition {
  std::string type;
  std::string status;  // "True" or "False"
  std::string reason;
  std::string message;
  std::string lastTransitionTime;
};

struct PodState {
  std::string phase = "Pending";
  bool sandboxReady = false;
  std::string hostIP;
  std::string podIP;
  std::string startTime;
  std::string qosClass;
  std::vector<ContainerStatus> initContainers;
  std::vector<ContainerStatus> containers;
  std::vector<PodCondition> conditions;
};

// Derives the phase (restart policy Never: nothing restarts) and the
// conditions from the container states; a condition's transition time moves
// only when its status changes.
void refreshPhaseAndConditions(PodState& state, const std::string& now);

nlohmann::json podStatusJson(const PodState& state);

// The QoS class a pod's resources give it.
std::string qosClassOf(const nlohmann::json& podSpec);

// Now, as Kubernetes writes times: 2024-01-15T10:30:00Z.
std::string rfc3339Now();

}  // namespace kubesim
