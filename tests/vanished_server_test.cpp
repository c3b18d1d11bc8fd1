// A cluster that dies under the tool: a followed log and a wait end with a
// transport error as soon as the server is gone, instead of waiting for it.
// Each test kills a server of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/kubesim_process.h"
#include "support/sim_client.h"

namespace vrk::k8s {
namespace {

using test::KubesimProcess;
using namespace std::chrono_literals;

// Bounds on the test itself: a call still running after them is hung.
constexpr auto hung = 60s;

nlohmann::json longRunningPod(const std::string& name) {
  // One process, which the simulator's death takes with it.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"restartPolicy", "Never"},
            {"containers",
             {{{"name", "main"},
               {"image", "busybox:latest"},
               {"args", {"python3", "-c", "import time; print('first', flush=True); time.sleep(600)"}}}}}}}};
}

class VanishedServerTest : public ::testing::Test {
 protected:
  VanishedServerTest()
      : sim_(KubesimProcess::start(test::testScenario("cluster_operations.yaml"))),
        client_(test::simClient(sim_.kubeconfig())) {
    // The simulated kubelet needs real time to start a pod, not seconds.
    client_.pause = [](std::chrono::seconds) { std::this_thread::sleep_for(50ms); };
  }

  KubesimProcess sim_;
  Client client_;
};

TEST_F(VanishedServerTest, AFollowedLogEndsWithAnErrorWhenTheServerIsKilled) {
  auto created = client_.BuiltInClient.Pods("logs").Create(client_.Context, longRunningPod("follow"), {});
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(client_.WaitPodStartedOrTerminated("logs", "follow", 600, 1));

  std::promise<void> firstLine;
  std::atomic<bool> announced = false;
  std::string received;
  auto relay = std::async(std::launch::async, [&] {
    return client_.printPodLogs("logs", "follow", [&](std::string_view chunk) {
      received += chunk;
      if (!announced.exchange(true)) firstLine.set_value();
    });
  });
  ASSERT_EQ(firstLine.get_future().wait_for(hung), std::future_status::ready) << "no log arrived";
  sim_.kill();
  ASSERT_EQ(relay.wait_for(hung), std::future_status::ready) << "the relay outlived the server";
  const Status status = relay.get();
  ASSERT_FALSE(status) << "a cut log must not pass for a finished one";
  EXPECT_EQ(status.error().kind(), Error::Kind::transport);
  EXPECT_EQ(status.error().message(), "unexpected EOF");
  EXPECT_EQ(received, "first\n");
}

TEST_F(VanishedServerTest, AWaitEndsWithTheConnectionErrorWhenTheServerIsKilled) {
  auto created = client_.BuiltInClient.Pods("waits").Create(client_.Context, longRunningPod("waited"), {});
  ASSERT_TRUE(created) << created.error().message();
  const std::string server = sim_.server();
  Client paused = client_;
  int pauses = 0;
  paused.pause = [&](std::chrono::seconds) {
    if (++pauses == 1) sim_.kill();
  };
  auto state = paused.WaitPodFinishedAndReturnState("waits", "waited", 1000, 5);
  ASSERT_FALSE(state);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(state.error().kind(), Error::Kind::transport);
  // The kept connection may still look alive when the request goes out on
  // it; the server's end then resets it. Otherwise a new one is refused.
  const std::string request = "Get \"" + server + "/api/v1/namespaces/waits/pods/waited\": ";
  EXPECT_THAT(state.error().message(),
              testing::AnyOf(request + "dial tcp " + server.substr(8) + ": connect: connection refused",
                             request + "read: connection reset by peer"));
}

}  // namespace
}  // namespace vrk::k8s
