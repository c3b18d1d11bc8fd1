// The cluster's controllers, reduced to what the simulated cluster needs:
// deployments keep their pods, the scheduler starts pods whose claims are
// bound, the claim-protection controller releases deleted claims once no pod
// holds them, and terminating objects go away when their time is up.
#pragma once

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "kubesim/cluster.h"

namespace kubesim {

class Controllers {
 public:
  explicit Controllers(Cluster& cluster) : cluster_(cluster) {}
  ~Controllers() { stop(); }
  Controllers(const Controllers&) = delete;
  Controllers& operator=(const Controllers&) = delete;

  // One pass of every controller, on the caller's thread.
  void reconcile();
  // Gives the deployments their pods without starting any, so a server can
  // list them before it answers its first request and start them later.
  void createDeploymentPods() { reconcileDeployments(); }
  // Runs passes on a thread of its own whenever the cluster changes.
  void start();
  void stop();

 private:
  void run();
  void removeDueObjects();
  void reconcileDeployments();
  void reconcileDeployment(const nlohmann::json& deployment, const std::vector<nlohmann::json>& pods);
  void deleteOrphanPods(const std::vector<nlohmann::json>& pods);
  void createDeploymentPod(const nlohmann::json& deployment, const std::string& hash);
  void releaseClaims();
  void schedulePods();

  Cluster& cluster_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, unsigned> podsMade_;  // per namespace/deployment, for pod name suffixes
};

// The pod-template-hash of a pod template, as the deployment controller names its pods.
std::string podTemplateHash(const nlohmann::json& podTemplate);

}  // namespace kubesim
