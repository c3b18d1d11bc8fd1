// A cluster Client connected to a kubesim server, and what the server logged
// of the requests a test made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "k8s/client.h"
#include "support/kubesim_process.h"
#include "support/kubesim_suite.h"

namespace vrk::test {

// The scenarios of these tests, under tests/scenarios of the source tree.
std::filesystem::path testScenario(const std::string& fileName);

// A Client built from a kubeconfig file of the server, as New builds one
// from the file KUBECONFIG names. Throws std::runtime_error when it cannot.
k8s::Client simClient(const std::filesystem::path& kubeconfig);

// tests/scenarios/cluster_operations.yaml: the cluster of the operations'
// tests.
inline std::filesystem::path clusterOperations() {
  return testScenario("cluster_operations.yaml");
}

// A test suite sharing one kubesim, started with the cluster_operations
// scenario, and one Client connected to it.
class SimClientSuite : public KubesimSuite<clusterOperations> {
 protected:
  static void SetUpTestSuite() {
    KubesimSuite::SetUpTestSuite();
    client_ = new k8s::Client(simClient(sim().kubeconfig()));
  }
  static void TearDownTestSuite() {
    delete client_;
    client_ = nullptr;
    KubesimSuite::TearDownTestSuite();
  }
  void SetUp() override {
    KubesimSuite::SetUp();
    ASSERT_NE(client_, nullptr) << "no Client for the suite's simulator";
  }
  static const k8s::Client& client() { return *client_; }

 private:
  static inline k8s::Client* client_ = nullptr;
};

// Stands in for the sleep of a Client's waits, so that retries cost a test
// no time: records each pause asked for and sleeps only `real` (none by
// default; a little when the server must get on meanwhile). Past `limit`
// pauses the test fails and the server answers the next request with an
// error, so that a wait that never ends (a wrong comparison in an unbounded
// wait) fails the test at once instead of hanging the binary.
class PauseRecorder {
 public:
  explicit PauseRecorder(const KubesimProcess& sim, int limit = 0,
                         std::chrono::milliseconds real = std::chrono::milliseconds(0))
      : sim_(sim), limit_(limit), real_(real) {}
  PauseRecorder(const PauseRecorder&) = delete;
  PauseRecorder& operator=(const PauseRecorder&) = delete;

  // A copy of client whose waits pause through this recorder.
  k8s::Client on(const k8s::Client& client);
  // What the world does during the nth pause (from 1), e.g. change an object.
  void meanwhile(std::function<void(int nth)> act) { meanwhile_ = std::move(act); }
  const std::vector<std::chrono::seconds>& asked() const { return asked_; }

 private:
  void pause(std::chrono::seconds delay);

  const KubesimProcess& sim_;
  int limit_;
  std::chrono::milliseconds real_;
  std::function<void(int)> meanwhile_;
  std::vector<std::chrono::seconds> asked_;
};

// Makes the server answer the next request with an error, which ends any wait.
void stopNextRequest(const KubesimProcess& sim);

// The requests the server logged after the mark was taken, each as
// "METHOD path[?query]".
class RequestMark {
 public:
  explicit RequestMark(const KubesimProcess& sim) : sim_(sim), seen_(sim.requests().size()) {}
  std::vector<std::string> since() const;

 private:
  const KubesimProcess& sim_;
  std::size_t seen_;
};

// Waits until the deployment's pods are all ready, so that its controller
// stops changing it (a change between reading and writing its scale is a
// conflict); a failure naming the deployment when that never happens.
::testing::AssertionResult settled(const KubesimProcess& sim, const std::string& ns,
                                   const std::string& deployment);

}  // namespace vrk::test
