// Helpers for the runtime's end-to-end tests: a kubesim scenario with the
// images of the transfer, wipe and worker containers, pods made like the tool
// makes them, and shell pipelines through the real kubectl.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/eventually.h"
#include "support/kubesim_process.h"

namespace vrk::test {

// The runtime's scenario: namespaces team-a and dravix-common, claims
// data-0 and data-1 (team-a), MongoDB's claim with a few files and the
// scratch claim (dravix-common), the MongoDB secret, and the images.
inline std::filesystem::path writeRuntimeScenario(const std::filesystem::path& dir) {
  const auto path = dir / "runtime-scenario.yaml";
  std::ofstream(path) << R"(
namespaces:
  - name: team-a
  - name: dravix-common
secrets:
  - namespace: dravix-common
    name: dravix-common-mongodb-secret
    stringData: {mongodb-root-password: kubesim-pw}
claims:
  - {namespace: team-a, name: data-0, storage: 1Gi}
  - {namespace: team-a, name: data-1, storage: 1Gi}
  - {namespace: dravix-common, name: vrk-backup, storage: 1Gi}
  - namespace: dravix-common
    name: dravix-common-mongodb
    storage: 1Gi
    files:
      - {path: data/db/WiredTiger, content: "WiredTiger\n", mode: "0600", owner: 1001, group: 1001}
      - {path: data/db/collection-0.wt, size: 16384, mode: "0600", owner: 1001, group: 1001}
      - {path: data/db/journal/WiredTigerLog.0000000001, size: 1024, mode: "0600", owner: 1001, group: 1001}
images:
  - name: secoresearch/rsync:ubuntu
  - name: busybox:latest
  - name: ${VRKImageName}
    entrypoint: [)" << (std::filesystem::path(VRK_SOURCE_DIR) / "sim" / "images" / "vrk-worker.sh").string()
                      << R"(]
)";
  return path;
}

// The transfer pod as the tool builds it, with the claims under
// mnt/projects-pvc/{ns}/ and the wipe init container when wipe is set.
inline nlohmann::json transferPod(const std::string& ns, const std::string& name,
                                  const std::vector<std::string>& claims, bool wipe) {
  nlohmann::json volumes = nlohmann::json::array();
  nlohmann::json mounts = nlohmann::json::array();
  std::string wipeLine = "rm -rf";
  for (const auto& claim : claims) {
    const std::string path = "mnt/projects-pvc/" + ns + "/" + claim;
    volumes.push_back(
        {{"name", claim}, {"persistentVolumeClaim", {{"claimName", claim}, {"readOnly", false}}}});
    mounts.push_back({{"name", claim}, {"mountPath", path}, {"readOnly", false}});
    wipeLine += " " + path + "/*";
  }
  nlohmann::json spec = {{"restartPolicy", "Never"},
                         {"volumes", volumes},
                         {"containers",
                          {{{"name", "main"},
                            {"image", "secoresearch/rsync:ubuntu"},
                            {"args", {"sleep", "100000"}},
                            {"imagePullPolicy", "IfNotPresent"},
                            {"securityContext", {{"runAsUser", 0}}},
                            {"resources",
                             {{"limits", {{"cpu", "500m"}, {"memory", "2Gi"}}},
                              {"requests", {{"cpu", "250m"}, {"memory", "1Gi"}}}}},
                            {"volumeMounts", mounts}}}}};
  if (wipe) {
    spec["initContainers"] = {{{"name", "rm-volumes"},
                               {"image", "busybox:latest"},
                               {"command", {"/bin/sh", "-c", wipeLine}},
                               {"securityContext", {{"runAsUser", 0}}},
                               {"volumeMounts", mounts}}};
  }
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", spec}};
}

// Creates a pod through the API; throws when it is refused.
inline void createPod(const KubesimProcess& sim, const nlohmann::json& pod) {
  const std::string ns = pod["metadata"]["namespace"];
  const HttpResult answer = sim.request("POST", "/api/v1/namespaces/" + ns + "/pods", pod.dump());
  if (answer.status != 201) throw std::runtime_error("pod refused: " + answer.body + answer.error);
}

// Polls the pod until pred holds for it and returns it; throws, with the
// pod as last seen, when it did not within the poll's bound (only a stuck
// runtime takes that long).
template <class Pred>
nlohmann::json waitForPod(const KubesimProcess& sim, const std::string& ns, const std::string& name,
                          Pred pred) {
  nlohmann::json pod;
  const bool reached = pollUntil([&] {
    pod = sim.request("GET", "/api/v1/namespaces/" + ns + "/pods/" + name).bodyJson();
    return pod.is_object() && pred(pod);
  });
  if (!reached) {
    throw std::runtime_error("pod " + ns + "/" + name + " never reached the expected state: " + pod.dump());
  }
  return pod;
}

inline std::string phaseOf(const nlohmann::json& pod) {
  return pod["status"].value("phase", "");
}

inline nlohmann::json waitForPhase(const KubesimProcess& sim, const std::string& ns, const std::string& name,
                                   const std::string& phase) {
  return waitForPod(sim, ns, name, [&](const nlohmann::json& pod) { return phaseOf(pod) == phase; });
}

// Runs a shell line with kubectl configured for sim, as the tool's copy lines
// run; home keeps kubectl's discovery cache.
inline CommandResult shell(const KubesimProcess& sim, const std::filesystem::path& home,
                           const std::string& line, const std::string& input = "",
                           std::map<std::string, std::string> environment = {}) {
  environment["HOME"] = home.string();
  environment["KUBECONFIG"] = sim.kubeconfig().string();
  return runCommand({"/bin/sh", "-c", line}, input, environment);
}

}  // namespace vrk::test
