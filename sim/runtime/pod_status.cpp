/*
 * Works out a pod's phase and conditions from its container states and renders them as the JSON of
 * a PodStatus. refreshPhaseAndConditions stores its results in the PodState, and podStatusJson
 * copies them out without deriving anything, so a caller that changes a container state must
 * refresh before rendering. Within a refresh the phase comes first, because the condition builders
 * read it. The QoS class is not part of a refresh: qosClassOf computes it from the pod spec, and
 * the rendering shows whatever the state holds.
 */
#include "kubesim/runtime/pod_status.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kubesim {
namespace {

// Not the opposite of failed: for a container that is waiting or running both are false, so "not
// completed" covers those states as well as a non-zero exit.
bool completedOk(const ContainerStatus& c) {
  return c.phase == ContainerPhase::terminated && c.exitCode == 0;
}
bool failed(const ContainerStatus& c) {
  return c.phase == ContainerPhase::terminated && c.exitCode != 0;
}
bool running(const ContainerStatus& c) {
  return c.phase == ContainerPhase::running;
}

// The order of the tests decides the result. A failed init container settles the phase before the
// main containers are looked at, and an unfinished one keeps the pod Pending. With no init
// containers any_of gives false and all_of gives true, so both tests fall through.
std::string derivePhase(const PodState& state) {
  if (std::any_of(state.initContainers.begin(), state.initContainers.end(), failed)) return "Failed";
  if (!std::all_of(state.initContainers.begin(), state.initContainers.end(), completedOk)) return "Pending";
  const auto& main = state.containers;
  // all_of is true for an empty list, so without the emptiness test a pod with no containers would
  // count as Succeeded.
  const bool allTerminated =
      !main.empty() && std::all_of(main.begin(), main.end(), [](const ContainerStatus& c) {
        return c.phase == ContainerPhase::terminated;
      });
  // Exit codes count only once every container has ended: codes 0 and 3 give Failed, while code 3
  // beside a container still running gives Running.
  if (allTerminated) return std::any_of(main.begin(), main.end(), failed) ? "Failed" : "Succeeded";
  // A terminated container counts as started, so one that has ended beside one still waiting makes
  // the pod Running, not Pending.
  const bool anyStarted = std::any_of(
      main.begin(), main.end(), [](const ContainerStatus& c) { return c.phase != ContainerPhase::waiting; });
  return anyStarted ? "Running" : "Pending";
}

// "[a b]": Go's rendering of a list of names, as the condition messages use it.
std::string nameList(const std::vector<std::string>& names) {
  std::string out = "[";
  // The separator goes before each name but the first; an empty list gives "[]".
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

// Keeps the order of the containers. pick is a plain function pointer, so a lambda passed here
// cannot capture anything.
std::vector<std::string> namesWhere(const std::vector<ContainerStatus>& containers,
                                    bool (*pick)(const ContainerStatus&)) {
  std::vector<std::string> names;
  for (const auto& c : containers) {
    if (pick(c)) names.push_back(c.name);
  }
  return names;
}

// Keeps one condition per type, in the order the types were first set. Whatever lastTransitionTime
// the caller put in wanted is overwritten here, so the builders leave it empty.
void setCondition(PodState& state, PodCondition wanted, const std::string& now) {
  auto existing = std::find_if(state.conditions.begin(), state.conditions.end(),
                               [&](const PodCondition& c) { return c.type == wanted.type; });
  if (existing == state.conditions.end()) {
    wanted.lastTransitionTime = now;
    state.conditions.push_back(std::move(wanted));
    return;
  }
  // The old time has to be read before the assignment below replaces the old condition. Reason and
  // message are replaced even when the status, and therefore the time, stays the same.
  wanted.lastTransitionTime = existing->status == wanted.status ? existing->lastTransitionTime : now;
  *existing = std::move(wanted);
}

// Serves both Ready and ContainersReady, which differ only in type. A container is ready as soon
// as it runs; no probe is consulted. A finished pod is never ready and gives PodCompleted instead
// of a list of names.
PodCondition readiness(const PodState& state, const std::string& type) {
  const bool finished = state.phase == "Succeeded" || state.phase == "Failed";
  if (finished) return {type, "False", "PodCompleted", "", ""};
  const auto unready = namesWhere(state.containers, [](const ContainerStatus& c) { return !running(c); });
  // A pod without containers has nobody unready but still must not be True, hence the second test.
  if (unready.empty() && !state.containers.empty()) return {type, "True", "", "", ""};
  return {type, "False", "ContainersNotReady", "containers with unready status: " + nameList(unready), ""};
}

// Reads state.phase, so the phase must be up to date. A pod without init containers is initialized
// from the start, with no reason given; one whose init container failed stays False even though
// its phase is Failed.
PodCondition initialized(const PodState& state) {
  const auto incomplete =
      namesWhere(state.initContainers, [](const ContainerStatus& c) { return !completedOk(c); });
  if (incomplete.empty()) {
    const bool finished = state.phase == "Succeeded" || state.phase == "Failed";
    return {"Initialized", "True", finished && !state.initContainers.empty() ? "PodCompleted" : "", "", ""};
  }
  return {"Initialized", "False", "ContainersNotInitialized",
          "containers with incomplete status: " + nameList(incomplete), ""};
}

nlohmann::json conditionJson(const PodCondition& c) {
  nlohmann::json out = {{"type", c.type},
                        {"status", c.status},
                        {"lastProbeTime", nullptr},
                        {"lastTransitionTime", c.lastTransitionTime}};
  // Empty strings mean "not set" and are left out, rather than written as empty fields.
  if (!c.reason.empty()) out["reason"] = c.reason;
  if (!c.message.empty()) out["message"] = c.message;
  return out;
}

// The result has a single key named after the phase, and the fields under it differ: a waiting
// container has no times, and only a terminated one shows an exit code.
nlohmann::json stateJson(const ContainerStatus& c) {
  switch (c.phase) {
    case ContainerPhase::waiting: {
      nlohmann::json waiting = {{"reason", c.reason}};
      if (!c.message.empty()) waiting["message"] = c.message;
      return {{"waiting", waiting}};
    }
    case ContainerPhase::running:
      return {{"running", {{"startedAt", c.startedAt}}}};
    case ContainerPhase::terminated: {
      nlohmann::json terminated = {{"exitCode", c.exitCode},
                                   {"reason", c.reason},
                                   {"startedAt", c.startedAt},
                                   {"finishedAt", c.finishedAt},
                                   {"containerID", c.containerId}};
      if (c.signal != 0) terminated["signal"] = c.signal;
      if (!c.message.empty()) terminated["message"] = c.message;
      return {{"terminated", terminated}};
    }
  }
  return nlohmann::json::object();
}

// init changes the meaning of ready: an init container is ready once it has exited with 0, a main
// container while it runs. The restart count and last state are constants because containers are
// not restarted.
nlohmann::json containerJson(const ContainerStatus& c, bool init) {
  nlohmann::json out = {{"name", c.name},
                        {"image", c.image},
                        {"imageID", c.imageId},
                        {"state", stateJson(c)},
                        {"lastState", nlohmann::json::object()},
                        {"ready", init ? completedOk(c) : running(c)},
                        {"restartCount", 0},
                        {"started", running(c)}};
  if (!c.containerId.empty()) out["containerID"] = c.containerId;
  return out;
}

// An empty object under kind counts as no resources, the same as a missing one.
bool hasResources(const nlohmann::json& container, const char* kind) {
  const auto resources = container.value("resources", nlohmann::json::object());
  return resources.contains(kind) && resources[kind].is_object() && !resources[kind].empty();
}

// Guaranteed needs cpu and memory limits with requests equal to them (an
// absent request takes the limit's value).
bool guaranteed(const nlohmann::json& container) {
  const auto resources = container.value("resources", nlohmann::json::object());
  const auto limits = resources.value("limits", nlohmann::json::object());
  const auto requests = resources.value("requests", nlohmann::json::object());
  for (const char* name : {"cpu", "memory"}) {
    if (!limits.contains(name)) return false;
    if (requests.contains(name) && requests[name] != limits[name]) return false;
  }
  return true;
}

}  // namespace

// Conditions are added in this order on the first call; later calls update them in place, so the
// order in the output stays stable.
void refreshPhaseAndConditions(PodState& state, const std::string& now) {
  state.phase = derivePhase(state);
  setCondition(state, {"PodReadyToStartContainers", state.sandboxReady ? "True" : "False", "", "", ""}, now);
  setCondition(state, initialized(state), now);
  setCondition(state, readiness(state, "Ready"), now);
  setCondition(state, readiness(state, "ContainersReady"), now);
  setCondition(state, {"PodScheduled", "True", "", "", ""}, now);
}

nlohmann::json podStatusJson(const PodState& state) {
  nlohmann::json status = {{"phase", state.phase}, {"qosClass", state.qosClass}};
  nlohmann::json conditions = nlohmann::json::array();
  for (const auto& c : state.conditions) conditions.push_back(conditionJson(c));
  status["conditions"] = conditions;
  if (!state.hostIP.empty()) {
    status["hostIP"] = state.hostIP;
    // The outer braces make the list, the next pair its one object, and the innermost the key and
    // value.
    status["hostIPs"] = {{{"ip", state.hostIP}}};
  }
  if (!state.podIP.empty()) {
    status["podIP"] = state.podIP;
    status["podIPs"] = {{{"ip", state.podIP}}};
  }
  if (!state.startTime.empty()) status["startTime"] = state.startTime;
  if (!state.initContainers.empty()) {
    nlohmann::json init = nlohmann::json::array();
    for (const auto& c : state.initContainers) init.push_back(containerJson(c, true));
    status["initContainerStatuses"] = init;
  }
  nlohmann::json containers = nlohmann::json::array();
  for (const auto& c : state.containers) containers.push_back(containerJson(c, false));
  status["containerStatuses"] = containers;
  return status;
}

// Takes the spec, not the whole pod. Init containers count too: one without limits turns an
// otherwise Guaranteed pod into Burstable. With no containers at all the result is BestEffort, so
// the all_of below never sees an empty list.
std::string qosClassOf(const nlohmann::json& podSpec) {
  std::vector<nlohmann::json> all;
  for (const char* list : {"initContainers", "containers"}) {
    for (const auto& c : podSpec.value(list, nlohmann::json::array())) all.push_back(c);
  }
  const bool any = std::any_of(all.begin(), all.end(), [](const nlohmann::json& c) {
    return hasResources(c, "limits") || hasResources(c, "requests");
  });
  if (!any) return "BestEffort";
  return std::all_of(all.begin(), all.end(), guaranteed) ? "Guaranteed" : "Burstable";
}

std::string rfc3339Now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The text takes 20 characters and a terminating zero, so it fits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace kubesim
