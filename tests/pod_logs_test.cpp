// Relaying a pod's log from a simulated cluster: the bytes come out as the
// container wrote them, in pieces of at most 2000 bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/connection_support.h"
#include "support/kubesim_process.h"
#include "support/sim_client.h"

namespace vrk::k8s {
namespace {

using test::KubesimProcess;
using test::RequestMark;
using Requests = std::vector<std::string>;

constexpr std::int64_t logPatience = 60;

// 4500 bytes: every byte value in turn, so invalid UTF-8, NUL bytes and
// partial lines; the last line has no end.
std::string payload() {
  std::string bytes;
  for (int i = 0; bytes.size() < 4500; ++i) bytes.push_back(static_cast<char>(i % 256));
  return bytes;
}

// Python writes the payload with a single write when it exits.
const char* writePayload = "import sys; sys.stdout.buffer.write((bytes(range(256)) * 18)[:4500])";

nlohmann::json podRunning(const std::string& name, std::vector<std::string> commandLine,
                          const std::string& image = "busybox:latest") {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"restartPolicy", "Never"},
            {"containers", {{{"name", "main"}, {"image", image}, {"args", commandLine}}}}}}};
}

struct Relayed {
  Status status;
  std::vector<std::string> chunks;
  std::string text() const {
    std::string all;
    for (const auto& chunk : chunks) all += chunk;
    return all;
  }
};

class PodLogsTest : public test::SimClientSuite {
 protected:
  // Creates the pod through the typed client and waits until it has started.
  static void start(const nlohmann::json& manifest) {
    auto created = client().BuiltInClient.Pods("logs").Create(client().Context, manifest, {});
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->metadata.name, manifest["metadata"]["name"]);
    ASSERT_TRUE(client().WaitPodStartedOrTerminated("logs", manifest["metadata"]["name"], logPatience, 1));
  }

  static Relayed relay(const std::string& pod) {
    Relayed relayed;
    relayed.status = client().printPodLogs(
        "logs", pod, [&](std::string_view chunk) { relayed.chunks.emplace_back(chunk); });
    return relayed;
  }
};

TEST_F(PodLogsTest, BytesWrittenAtOnceArriveUnchangedInPiecesOfAtMost2000) {
  start(podRunning("burst", {"python3", "-c", writePayload}));
  auto relayed = relay("burst");
  ASSERT_TRUE(relayed.status) << relayed.status.error().message();
  EXPECT_EQ(relayed.text(), payload());
  EXPECT_GE(relayed.chunks.size(), 3u);
  for (const auto& chunk : relayed.chunks) {
    EXPECT_LE(chunk.size(), 2000u);
    EXPECT_FALSE(chunk.empty());
  }
  auto state = client().WaitPodFinishedAndReturnState("logs", "burst", logPatience, 1);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->exitCode, 0);
}

TEST_F(PodLogsTest, ASilentWorkerPrintsNothing) {
  start(podRunning("silent", {"true"}));
  auto relayed = relay("silent");
  ASSERT_TRUE(relayed.status) << relayed.status.error().message();
  EXPECT_TRUE(relayed.chunks.empty());
}

// The stream is opened while the container still runs: what it writes
// later arrives too, and the relay ends when the container does.
TEST_F(PodLogsTest, FollowsTheLogUntilTheContainerEnds) {
  start(podRunning("slow", {"sh", "-c", "printf 'first\\n'; sleep 1; printf 'second, no newline'"}));
  RequestMark mark(sim());
  auto relayed = relay("slow");
  ASSERT_TRUE(relayed.status) << relayed.status.error().message();
  EXPECT_EQ(relayed.text(), "first\nsecond, no newline");
  EXPECT_EQ(mark.since(), (Requests{"GET /api/v1/namespaces/logs/pods/slow",
                                    "GET /api/v1/namespaces/logs/pods/slow/log?follow=true"}));
}

TEST_F(PodLogsTest, PrintPodLogsWritesToStandardOutputAndEndsTheLastLine) {
  start(podRunning("to-stdout", {"python3", "-c", writePayload}));
  test::TempDir dir;
  const std::string captured = dir / "stdout";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  auto status = client().PrintPodLogs("logs", "to-stdout");
  ::dup2(saved, STDOUT_FILENO);
  ::close(file);
  ::close(saved);
  ASSERT_TRUE(status) << status.error().message();
  // The payload's last line has no end: the tool's next line must not be
  // glued to it.
  EXPECT_EQ(test::readText(captured), payload() + "\n");
}

TEST_F(PodLogsTest, FailuresBeforeTheStreamPrintNothing) {
  RequestMark mark(sim());
  auto gone = relay("never-created");
  ASSERT_FALSE(gone.status);
  EXPECT_EQ(gone.status.error().message(), "pods \"never-created\" not found");
  EXPECT_TRUE(gone.chunks.empty());
  EXPECT_EQ(mark.since(), Requests{"GET /api/v1/namespaces/logs/pods/never-created"});

  // A container still waiting for its image has no log to follow yet.
  auto created = client().BuiltInClient.Pods("logs").Create(
      client().Context, podRunning("no-image", {"true"}, "registry.invalid/missing:1"), {});
  ASSERT_TRUE(created) << created.error().message();
  auto waiting = relay("no-image");
  ASSERT_FALSE(waiting.status);
  EXPECT_EQ(waiting.status.error().kind(), Error::Kind::apiStatus) << waiting.status.error().message();
  EXPECT_TRUE(waiting.chunks.empty());
}

TEST_F(PodLogsTest, AStreamCutShortKeepsWhatArrived) {
  struct Case {
    const char* pod;
    const char* close;
    bool fails;
  };
  for (const auto& [pod, close, fails] :
       {Case{"cut-abrupt", "abrupt", true}, Case{"cut-clean", "clean", false}}) {
    start(podRunning(pod, {"python3", "-c", writePayload}));
    sim().injectFault({{"kind", "logCut"},
                       {"namespace", "logs"},
                       {"pod", pod},
                       {"afterBytes", 1000},
                       {"close", close},
                       {"times", 1}});
    auto relayed = relay(pod);
    EXPECT_EQ(!relayed.status, fails) << pod;
    EXPECT_EQ(relayed.text(), payload().substr(0, 1000)) << pod;
  }
}

}  // namespace
}  // namespace vrk::k8s
