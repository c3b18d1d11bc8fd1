/*
 * Checks how container states become what a pod reports: its phase, its conditions, the status
 * JSON and the QoS class. Small helpers build a ContainerStatus that waits, runs or has exited;
 * the tests put these into a PodState, call refreshPhaseAndConditions with a given time and read
 * the result from the state or from podStatusJson. The refresh works in place and builds on the
 * conditions already there, so a second call on the same state depends on the first.
 */
#include "kubesim/runtime/pod_status.h"

#include <gtest/gtest.h>

namespace kubesim {
namespace {

// Leaves phase alone, so the default of ContainerStatus has to mean waiting.
ContainerStatus waiting(const std::string& name) {
  ContainerStatus status;
  status.name = name;
  status.reason = "PodInitializing";
  return status;
}

ContainerStatus running(const std::string& name) {
  ContainerStatus status;
  status.name = name;
  status.phase = ContainerPhase::running;
  status.startedAt = "2024-01-15T10:30:00Z";
  return status;
}

// The times stay empty; a test that looks at them fills them in.
ContainerStatus exited(const std::string& name, int code) {
  ContainerStatus status;
  status.name = name;
  status.phase = ContainerPhase::terminated;
  status.exitCode = code;
  status.reason = code == 0 ? "Completed" : "Error";
  return status;
}

// The result points into state, so state must outlive it. A missing type marks the test as failed
// but lets it go on, with a static empty condition so that the reference stays valid.
const PodCondition& condition(const PodState& state, const std::string& type) {
  for (const auto& c : state.conditions) {
    if (c.type == type) return c;
  }
  static const PodCondition none{};
  ADD_FAILURE() << "no condition " << type;
  return none;
}

TEST(PodStatus, PhaseFollowsTheContainersAsWithRestartPolicyNever) {
  struct Case {
    std::string label;
    std::vector<ContainerStatus> init;
    std::vector<ContainerStatus> main;
    std::string phase;
  };
  // A failed init container settles the phase at once, although main still waits. Among the main
  // containers a failure counts only when all have ended: exit code 2 beside a running one is
  // still Running, while 0 and 137 together are Failed.
  const std::vector<Case> cases = {
      {"nothing started", {}, {waiting("main")}, "Pending"},
      {"init running", {running("rm-volumes")}, {waiting("main")}, "Pending"},
      {"init failed", {exited("rm-volumes", 1)}, {waiting("main")}, "Failed"},
      {"init done, main waiting", {exited("rm-volumes", 0)}, {waiting("main")}, "Pending"},
      {"main running", {exited("rm-volumes", 0)}, {running("main")}, "Running"},
      {"one of two ended", {}, {exited("a", 0), running("b")}, "Running"},
      {"one of two failed, other runs", {}, {exited("a", 2), running("b")}, "Running"},
      {"all succeeded", {}, {exited("a", 0), exited("b", 0)}, "Succeeded"},
      {"one failed", {}, {exited("a", 0), exited("b", 137)}, "Failed"},
  };
  for (const auto& c : cases) {
    PodState state;
    state.initContainers = c.init;
    state.containers = c.main;
    refreshPhaseAndConditions(state, "2024-01-15T10:30:00Z");
    EXPECT_EQ(state.phase, c.phase) << c.label;
  }
}

TEST(PodStatus, ConditionMessagesNameTheContainersAndTimesMoveOnlyOnChange) {
  PodState state;
  state.initContainers = {waiting("rm-volumes")};
  state.containers = {waiting("main"), waiting("side")};
  refreshPhaseAndConditions(state, "2024-01-15T10:00:00Z");
  EXPECT_EQ(condition(state, "Initialized").message, "containers with incomplete status: [rm-volumes]");
  EXPECT_EQ(condition(state, "Ready").message, "containers with unready status: [main side]");
  EXPECT_EQ(condition(state, "Ready").reason, "ContainersNotReady");

  // Five seconds later Initialized turns from False to True and takes the new time. Ready only
  // loses main from its message and stays False, so it keeps the time of the first refresh.
  state.initContainers = {exited("rm-volumes", 0)};
  state.containers = {running("main"), waiting("side")};
  refreshPhaseAndConditions(state, "2024-01-15T10:00:05Z");
  EXPECT_EQ(condition(state, "Initialized").status, "True");
  EXPECT_EQ(condition(state, "Initialized").lastTransitionTime, "2024-01-15T10:00:05Z");
  EXPECT_EQ(condition(state, "Ready").message, "containers with unready status: [side]");
  EXPECT_EQ(condition(state, "Ready").lastTransitionTime, "2024-01-15T10:00:00Z")
      << "still False: no transition";
  EXPECT_EQ(condition(state, "PodScheduled").lastTransitionTime, "2024-01-15T10:00:00Z");
}

TEST(PodStatus, JsonHasTheFieldsClientsRead) {
  PodState state;
  state.hostIP = "172.18.0.2";
  state.podIP = "10.244.0.7";
  state.startTime = "2024-01-15T10:00:00Z";
  ContainerStatus done = exited("main", 2);
  done.startedAt = "2024-01-15T10:00:01Z";
  done.finishedAt = "2024-01-15T10:00:02Z";
  done.containerId = "containerd://abc";
  done.image = "busybox:latest";
  state.containers = {done};
  refreshPhaseAndConditions(state, "2024-01-15T10:00:02Z");
  const auto json = podStatusJson(state);
  EXPECT_EQ(json["phase"], "Failed");
  EXPECT_EQ(json["podIPs"][0]["ip"], "10.244.0.7");
  // Without init containers the key is left out altogether, not written as an empty list.
  EXPECT_FALSE(json.contains("initContainerStatuses"));
  const auto& terminated = json["containerStatuses"][0]["state"]["terminated"];
  // Compares the whole object, so an additional field would fail here as well.
  EXPECT_EQ(terminated, nlohmann::json::parse(R"({"exitCode": 2, "reason": "Error",
      "startedAt": "2024-01-15T10:00:01Z", "finishedAt": "2024-01-15T10:00:02Z", "containerID": "containerd://abc"})"));
  EXPECT_EQ(json["containerStatuses"][0]["lastState"], nlohmann::json::object());
}

TEST(PodStatus, QosClassComesFromRequestsAndLimits) {
  struct Case {
    std::string label;
    std::string spec;
    std::string qos;
  };
  // Limits without requests count as requests of the same size, which gives Guaranteed. Requests
  // below the limits, 250m against 500m, give Burstable. Init containers count too: one without
  // resources turns an otherwise Guaranteed pod into Burstable.
  const std::vector<Case> cases = {
      {"no resources", R"({"containers": [{"name": "main"}]})", "BestEffort"},
      {"transfer pod",
       R"({"containers": [{"name": "main", "resources": {"limits": {"cpu": "500m", "memory": "2Gi"},
          "requests": {"cpu": "250m", "memory": "1Gi"}}}]})",
       "Burstable"},
      {"limits only",
       R"({"containers": [{"name": "main", "resources": {"limits": {"cpu": "1", "memory": "1Gi"}}}]})",
       "Guaranteed"},
      {"init without resources", R"({"initContainers": [{"name": "i"}], "containers": [{"name": "main",
          "resources": {"limits": {"cpu": "1", "memory": "1Gi"}}}]})",
       "Burstable"},
  };
  for (const auto& c : cases) EXPECT_EQ(qosClassOf(nlohmann::json::parse(c.spec)), c.qos) << c.label;
}

}  // namespace
}  // namespace kubesim
