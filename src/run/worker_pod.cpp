/*
 * Builds the worker pod's manifest, creates the pod and follows it to its end. executeVrk calls
 * startPod, waits for the start, relays the log and fetches the terminated state; workerSucceeded,
 * called separately, turns that state into a Status. The pod gets its settings through its
 * environment and exchanges files through the mounted claim, which must be in the pod's namespace.
 */
#include "run/worker_pod.h"

#include "run/constants.h"

namespace vrk::run {

using nlohmann::json;

namespace {

constexpr const char* mongodbSecret = "dravix-common-mongodb-secret";

// Entries set here win over keys of the same name that envFrom brings in. The port is text because
// Kubernetes takes only strings as environment values, and the password is a reference that the
// cluster resolves, so the manifest does not contain it.
json environment(const std::string& mode, bool debugMode) {
  return json::array({
      {{"name", "VRK_MODE"}, {"value", mode}},
      {{"name", "LOG_LEVEL"}, {"value", debugMode ? "debug" : "info"}},
      {{"name", "POD_NAMESPACE"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.namespace"}}}}}},
      {{"name", "VRK_MONGO_HOST"}, {"value", "dravix-common-mongodb"}},
      {{"name", "VRK_MONGO_PORT"}, {"value", "27017"}},
      {{"name", "VRK_MONGO_USER"}, {"value", "root"}},
      {{"name", "VRK_MONGO_PASSWORD"},
       {"valueFrom", {{"secretKeyRef", {{"name", mongodbSecret}, {"key", "mongodb-root-password"}}}}}},
  });
}

}  // namespace

json workerPodManifest(const std::string& mode, bool debugMode, const std::string& ns,
                       const std::string& podName, const std::string& claimName) {
  // nlohmann::json reads a brace list made up only of pairs that start with a string as an object.
  // json::array marks the lists, such as the single mount, that Kubernetes expects as arrays.
  const json container = {
      {"name", "main"},
      {"image", std::string(VRKImageName)},
      {"imagePullPolicy", "IfNotPresent"},
      {"volumeMounts", json::array({{{"name", "tempdir"}, {"mountPath", "/tmp/vrk"}, {"readOnly", false}}})},
      {"env", environment(mode, debugMode)},
      {"envFrom", json::array({{{"secretRef", {{"name", mongodbSecret}}}}})},
  };
  // With restartPolicy Never the container runs once and keeps its terminated state, which
  // executeVrk returns; a restart would run the dump or reload again.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", podName}, {"namespace", ns}}},
          {"spec",
           {{"restartPolicy", "Never"},
            {"serviceAccountName", std::string(workerServiceAccount)},
            {"volumes",
             json::array({{{"name", "tempdir"},
                           {"persistentVolumeClaim", {{"claimName", claimName}, {"readOnly", false}}}}})},
            {"containers", json::array({container})}}}};
}

Status startPod(const k8s::Client& client, const std::string& mode, bool debugMode, const std::string& ns,
                const std::string& podName, const std::string& claimName, const logger::Logger& logger) {
  logger->Infof("Creating pod with image '%s'", std::string(VRKImageName));
  auto created = client.BuiltInClient.Pods(ns).Create(
      client.Context, workerPodManifest(mode, debugMode, ns, podName, claimName), {});
  if (!created) return std::unexpected(created.error());
  return {};
}

Result<k8s::ContainerStateTerminated> executeVrk(const std::string& mode, bool debugMode,
                                                 const std::string& ns, const std::string& podName,
                                                 const k8s::Client& client, const std::string& claimName,
                                                 const logger::Logger& logger, WaitParams waits) {
  logger->Infof("Running with mode %s", mode);
  // Creation fails while a pod of this name exists, which is why prepareWorker deletes a leftover
  // one beforehand.
  if (auto started = startPod(client, mode, debugMode, ns, podName, claimName, logger); !started) {
    return std::unexpected(started.error());
  }
  logger->Infof("Waiting for the pod is running...");
  // Terminated counts as well as started: a worker that ends quickly may never be seen running.
  if (auto running = client.WaitPodStartedOrTerminated(ns, podName, waits.maxTry, waits.delay); !running) {
    return std::unexpected(running.error());
  }
  logger->Debugf("Printing the pod logs");
  // Relaying lasts until the log ends, so the wait after it has to cover only the short rest of
  // the pod's life, not the whole dump or reload.
  if (auto printed = client.PrintPodLogs(ns, podName); !printed) return std::unexpected(printed.error());
  logger->Debugf("Waiting for the pod is terminated...");
  return client.WaitPodFinishedAndReturnState(ns, podName, waits.maxTry, waits.delay);
}

Status workerSucceeded(const k8s::ContainerStateTerminated& state) {
  // An exit code of 3, for example, gives an error that carries 3 both in its text and as a
  // number.
  if (state.exitCode == 0) return {};
  return std::unexpected(Error("the worker pod ended with exit code " + std::to_string(state.exitCode),
                               Error::Kind::reported, state.exitCode));
}

}  // namespace vrk::run
