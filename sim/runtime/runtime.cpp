/*
 * Keeps the running pods of the simulated node, one PodRunner for each namespace and name, and
 * routes log and exec requests to them. A pod that is deleted or replaced is told to stop and
 * moves to a second list, where its threads are joined by a later start or stop, or by the
 * destructor. Log and exec calls take a shared pointer under the lock and serve without it, so a
 * long stream does not hold up other pods. Faults from the scenario and from the admin endpoint
 * land in the same table.
 */
#include "kubesim/runtime/runtime.h"

#include <signal.h>

#include <iostream>
#include <map>
#include <mutex>

#include "kubesim/runtime/api_status.h"
#include "kubesim/runtime/container_process.h"
#include "kubesim/runtime/exec_session.h"
#include "kubesim/runtime/image_catalog.h"
#include "kubesim/runtime/log_stream.h"
#include "kubesim/runtime/pod_runner.h"
#include "kubesim/runtime/runtime_faults.h"

namespace kubesim {
namespace {

void complain(const std::string& message) {
  std::cerr << "kubesim: " << message << "\n";
}

// Writes to a pipe whose reader has gone must fail, not end the simulator.
void ignoreBrokenPipes() {
  struct sigaction current {};
  // Only the default action is replaced; a handler already installed in the process stays.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

// "relocate" is obeyed without a probe, but "bind" is not a guarantee: like a missing or wrong
// setting it goes on to the probe and ends as relocate where mount namespaces are unavailable.
MountMode chooseMountMode(const YAML::Node& scenario) {
  const YAML::Node setting =
      scenario.IsMap() && scenario["runtime"] ? scenario["runtime"]["mounts"] : YAML::Node();
  if (setting && setting.IsScalar()) {
    if (setting.Scalar() == "relocate") return MountMode::relocate;
    if (setting.Scalar() != "bind") complain("scenario: runtime.mounts must be bind or relocate");
  }
  if (mountNamespacesAvailable()) return MountMode::bind;
  complain("no mount namespaces here: volumes are moved into the pods' roots while they run");
  return MountMode::relocate;
}

// An entry that is wrong is reported and skipped, and the rest still load. An entry of a kind the
// runtime does not know is passed over silently, because the API server has faults of its own in
// the same list.
void loadFaults(const YAML::Node& scenario, FaultTable& faults) {
  if (!scenario.IsMap() || !scenario["faults"] || !scenario["faults"].IsSequence()) return;
  for (const auto& entry : scenario["faults"]) {
    const auto fault = parseFault(yamlToJson(entry));
    if (!fault) {
      complain("scenario: faults: " + fault.error().message());
    } else if (*fault) {
      faults.add(**fault);
    }
  }
}

using PodKey = std::pair<std::string, std::string>;

// mutex_ guards pods_, stopped_ and started_; the fault table has its own lock. node_ is built
// from images_ and faults_, so both must stay declared before it.
class NodeRuntime final : public Runtime {
 public:
  // The names given to volumePath are placeholders: going up twice from
  // DIR/volumes/namespace/claim yields DIR/volumes, the folder of all volumes.
  NodeRuntime(ClusterView& cluster, std::filesystem::path stateDir, ImageCatalog images, MountMode mode)
      : stateDir_(std::move(stateDir)),
        images_(std::move(images)),
        node_{cluster, images_,      faults_,
              mode,    "172.18.0.2", cluster.volumePath("namespace", "claim").parent_path().parent_path()} {}

  ~NodeRuntime() override {
    std::map<PodKey, std::shared_ptr<PodRunner>> pods;
    std::vector<std::shared_ptr<PodRunner>> stopped;
    {
      // The lists are emptied under the lock but joined outside it, so a thread that is winding
      // down cannot block on mutex_ against this one.
      std::lock_guard lock(mutex_);
      pods.swap(pods_);
      stopped.swap(stopped_);
    }
    // Every pod is told to stop before the first join, so they wind down side by side rather than
    // one after another.
    for (auto& [key, pod] : pods) pod->stop();
    for (auto& [key, pod] : pods) pod->join();
    for (auto& pod : stopped) pod->join();
  }

  FaultTable& faults() { return faults_; }

  void startPod(const nlohmann::json& pod) override {
    const PodKey key{pod["metadata"].value("namespace", ""), pod["metadata"].value("name", "")};
    const std::string uid = pod["metadata"].value("uid", "");
    std::lock_guard lock(mutex_);
    reapStopped();
    if (const auto existing = pods_.find(key); existing != pods_.end()) {
      // The same uid means the same pod, so a repeated start does nothing. A different uid is a
      // new pod under an old name, and the old runner makes way for it.
      if (existing->second->uid() == uid) return;
      existing->second->stop();
      stopped_.push_back(existing->second);
      pods_.erase(existing);
    }
    ++started_;
    // The start counter stands in for a missing uid, so two such pods of the same name get
    // separate folders: the third start of default/web uses pods/default/web/3.
    const auto dir =
        stateDir_ / "pods" / key.first / key.second / (uid.empty() ? std::to_string(started_) : uid);
    auto runner = std::make_shared<PodRunner>(node_, pod, dir, podIP(started_));
    runner->start();
    pods_.emplace(key, std::move(runner));
  }

  // Does not wait for the processes to end. From here on new requests no longer find the pod, and
  // an unknown name is ignored.
  void stopPod(const std::string& ns, const std::string& name) override {
    std::lock_guard lock(mutex_);
    reapStopped();
    const auto found = pods_.find({ns, name});
    if (found == pods_.end()) return;
    found->second->stop();
    stopped_.push_back(found->second);
    pods_.erase(found);
  }

  void serveLog(TlsStream& stream, const HttpRequest& request, const std::string& ns, const std::string& pod,
                const std::string& container, bool follow) override {
    const auto runner = find(ns, pod);
    if (!runner) {
      writeStatusResponse(stream, request, 400, "BadRequest",
                          "pod " + pod + " does not have a host assigned");
      return;
    }
    const auto name = runner->containerFor(container);
    if (!name) {
      writeStatusResponse(stream, request, 400, "BadRequest", name.error().message());
      return;
    }
    // Taken after the container name is resolved, so a fault's container filter also matches when
    // the request named none, and a refused request spends no fault.
    const auto cut = faults_.take(FaultKind::logCut, ns, pod, *name);
    serveContainerLog(stream, request, *runner, *name, follow ? Follow::yes : Follow::no, cut);
  }

  void serveExec(TlsStream& stream, const HttpRequest& request, const std::string& ns,
                 const std::string& pod) override {
    const auto runner = find(ns, pod);
    // runner may be null, and the session code has to answer that case. The local shared pointer
    // keeps the runner alive until the session returns.
    serveExecSession(stream, request, runner.get(), pod, faults_);
  }

  // False covers both a malformed fault and a kind that is not the runtime's; only the first is
  // reported.
  bool addFault(const nlohmann::json& fault) override {
    const auto parsed = parseFault(fault);
    if (!parsed) {
      complain("fault: " + parsed.error().message());
      return false;
    }
    if (!*parsed) return false;
    faults_.add(**parsed);
    return true;
  }

 private:
  std::shared_ptr<PodRunner> find(const std::string& ns, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = pods_.find({ns, name});
    return found == pods_.end() ? nullptr : found->second;
  }

  // Joins the threads of stopped pods that have finished their clean-up.
  void reapStopped() {
    // The caller must hold mutex_. Pods still cleaning up are skipped, so that the join does not
    // make the caller wait for them.
    std::erase_if(stopped_, [](const std::shared_ptr<PodRunner>& pod) {
      if (!pod->finished()) return false;
      pod->join();
      return true;
    });
  }

  static std::string podIP(unsigned serial) {
    return "10.244." + std::to_string(serial / 250 % 256) + "." + std::to_string(serial % 250 + 2);
  }

  std::filesystem::path stateDir_;
  ImageCatalog images_;
  FaultTable faults_;
  NodeContext node_;
  std::mutex mutex_;
  std::map<PodKey, std::shared_ptr<PodRunner>> pods_;
  std::vector<std::shared_ptr<PodRunner>> stopped_;
  unsigned started_ = 0;
};

}  // namespace

std::unique_ptr<Runtime> Runtime::create(ClusterView& cluster, const std::filesystem::path& stateDir,
                                         const YAML::Node& scenario,
                                         const std::filesystem::path& scenarioDir) {
  ignoreBrokenPipes();
  auto images = ImageCatalog::fromScenario(scenario, scenarioDir);
  // Bad image settings do not stop the simulator; it goes on with an empty catalog.
  if (!images) {
    complain(images.error().message());
    images = ImageCatalog{};
  }
  auto runtime =
      std::make_unique<NodeRuntime>(cluster, stateDir, std::move(*images), chooseMountMode(scenario));
  loadFaults(scenario, runtime->faults());
  return runtime;
}

}  // namespace kubesim
