// The simulated kubelet and container runtime of kubesim: it runs the pods
// the API server stores, streams their logs and serves exec sessions.
//
// Contract between the API server (sim/*) and the runtime (sim/runtime/*).
// Threading: the API server serves each connection on its own thread with
// synchronous Beast calls; every function here may be called from any thread.
#pragma once

#include <yaml-cpp/yaml.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kubesim {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// What the runtime needs from the API server's object store.
class ClusterView {
 public:
  virtual ~ClusterView() = default;
  // The secret's JSON object, or nullopt when it does not exist.
  virtual std::optional<nlohmann::json> getSecret(const std::string& ns, const std::string& name) = 0;
  // Replaces the pod's status (a complete PodStatus object) and bumps its
  // resourceVersion; ignored when the pod no longer exists.
  virtual void updatePodStatus(const std::string& ns, const std::string& name,
                               const nlohmann::json& status) = 0;
  // Folder that holds the files of a claim: DIR/volumes/{ns}/{claim}.
  virtual std::filesystem::path volumePath(const std::string& ns, const std::string& claim) = 0;
};

class Runtime {
 public:
  // scenario is the whole scenario file; the runtime reads its own sections
  // from it (the images and the runtime faults). scenarioDir is the folder of
  // the scenario file: relative entry-point scripts of images resolve against
  // it (against the working directory when it is empty).
  static std::unique_ptr<Runtime> create(ClusterView& cluster, const std::filesystem::path& stateDir,
                                         const YAML::Node& scenario,
                                         const std::filesystem::path& scenarioDir = {});
  virtual ~Runtime() = default;

  // Starts running a pod the API server has just stored (phase Pending).
  // Returns at once; progress is reported through ClusterView::updatePodStatus.
  virtual void startPod(const nlohmann::json& pod) = 0;
  // Kills the pod's processes; called when the pod object is deleted.
  virtual void stopPod(const std::string& ns, const std::string& name) = 0;

  // Answers GET .../pods/{name}/log on stream, headers included. container
  // may be empty (the pod's only container). Returns when the log is sent:
  // at once without follow, when the container ends with follow.
  virtual void serveLog(TlsStream& stream, const HttpRequest& request, const std::string& ns,
                        const std::string& pod, const std::string& container, bool follow) = 0;

  // Answers GET/POST .../pods/{name}/exec: accepts the WebSocket upgrade
  // (v5.channel.k8s.io and older channel protocols) and runs the command in
  // the container. Returns when the session is closed.
  virtual void serveExec(TlsStream& stream, const HttpRequest& request, const std::string& ns,
                         const std::string& pod) = 0;

  // Runtime faults posted to the admin endpoint. Returns false when the fault
  // is not one of the runtime's, so the API server can try its own.
  virtual bool addFault(const nlohmann::json& fault) = 0;
};

}  // namespace kubesim
