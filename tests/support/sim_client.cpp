/*
 * Connects a Client to the simulator and helps tests control and observe what it does.
 * PauseRecorder replaces the Client's pause function, so that its waits are counted and bounded,
 * and uses stopNextRequest to end a wait that goes on too long. RequestMark and settled work from
 * the server's side, through its request log and the deployment's reported state.
 */
#include "support/sim_client.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"
#include "transport/kubeconfig.h"

namespace vrk::test {

std::filesystem::path testScenario(const std::string& fileName) {
  return std::filesystem::path(VRK_SOURCE_DIR) / "tests" / "scenarios" / fileName;
}

k8s::Client simClient(const std::filesystem::path& kubeconfig) {
  auto config = k8s::loadKubeconfig(kubeconfig.string());
  if (!config)
    throw std::runtime_error("kubeconfig " + kubeconfig.string() + ": " + config.error().message());
  auto client = k8s::newClient(*config);
  if (!client) throw std::runtime_error("client: " + client.error().message());
  return std::move(*client);
}

k8s::Client PauseRecorder::on(const k8s::Client& client) {
  // Only the copy gets the new pause. It holds a pointer to this recorder, which must therefore
  // outlive it.
  k8s::Client paused = client;
  paused.pause = [this](std::chrono::seconds delay) { pause(delay); };
  return paused;
}

void PauseRecorder::pause(std::chrono::seconds delay) {
  asked_.push_back(delay);
  const int nth = static_cast<int>(asked_.size());
  // With a limit of 2 the third pause fails the test, and with 0 the first one does. That extra
  // pause is still in asked(), but neither sleeps nor calls meanwhile_.
  if (nth > limit_) {
    ADD_FAILURE() << "the wait paused more than " << limit_ << " times";
    stopNextRequest(sim_);
    return;
  }
  if (real_.count() > 0) std::this_thread::sleep_for(real_);
  if (meanwhile_) meanwhile_(nth);
}

void stopNextRequest(const KubesimProcess& sim) {
  // The prefix "/" matches whatever path the Client asks for next.
  sim.injectFault({{"pathPrefix", "/"}, {"status", 500}, {"message", "stopped by the test"}});
}

std::vector<std::string> RequestMark::since() const {
  auto all = sim_.requests();
  std::vector<std::string> lines;
  // seen_ is the log's length at the mark: if it was 3 and the log now has 5 entries, entries 3
  // and 4 are looked at.
  for (std::size_t i = seen_; i < all.size(); ++i) {
    if (all[i].value("path", "").starts_with("/admin/")) continue;  // the test's own fault injections
    std::string line = all[i].value("method", "") + " " + all[i].value("path", "");
    if (auto query = all[i].value("query", ""); !query.empty()) line += "?" + query;
    lines.push_back(line);
  }
  return lines;
}

::testing::AssertionResult settled(const KubesimProcess& sim, const std::string& ns,
                                   const std::string& deployment) {
  const std::string path = "/apis/apps/v1/namespaces/" + ns + "/deployments/" + deployment;
  return eventually("deployment " + ns + "/" + deployment + " has all its pods ready", [&] {
    const auto object = sim.request("GET", path).bodyJson();
    // A reply without an object counts as not settled yet.
    if (!object.is_object()) return false;
    const auto wanted = object["spec"].value("replicas", 1);
    // Absent status counts read as 0, and an absent spec.replicas as 1. The generations must match
    // too, because until the controller has observed the latest spec the counts may describe the
    // previous one.
    return object["status"].value("replicas", 0) == wanted &&
           object["status"].value("readyReplicas", 0) == wanted &&
           object["status"].value("observedGeneration", 0) == object["metadata"].value("generation", 0);
  });
}

}  // namespace vrk::test
