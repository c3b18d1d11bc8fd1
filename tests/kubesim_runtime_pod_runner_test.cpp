// A pod runner answers log and exec requests from the moment it exists, before
// its supervising thread has done anything: the API server hands out the pod
// as soon as it is stored.
#include "kubesim/runtime/pod_runner.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "support/recording_cluster_view.h"
#include "support/temp_dir.h"

namespace kubesim {
namespace {

using nlohmann::json;

TEST(PodRunnerBeforeStart, AnswersThatTheContainerIsStillWaiting) {
  vrk::test::TempDir dir;
  testing::RecordingClusterView cluster(dir.path());
  auto images = ImageCatalog::fromScenario(YAML::Load("images: [busybox:latest]"), dir.path());
  ASSERT_TRUE(images) << images.error().message();
  FaultTable faults;
  NodeContext node{cluster, *images, faults, MountMode::bind, "10.0.0.1", dir.path() / "volumes"};
  const json pod = json::parse(R"({
    "metadata": {"name": "fresh", "namespace": "team-a", "uid": "fresh-uid"},
    "spec": {
      "restartPolicy": "Never",
      "initContainers": [{"name": "prepare", "image": "busybox:latest"}],
      "containers": [{"name": "main", "image": "busybox:latest"}]
    }
  })");
  PodRunner runner(node, pod, dir.path() / "pod", "10.0.0.9");

  for (const char* container : {"prepare", "main"}) {
    auto file = runner.logFile(container);
    ASSERT_FALSE(file) << container;
    EXPECT_EQ(file.error().message(), std::string("container \"") + container +
                                          "\" in pod \"fresh\" is waiting to start: PodInitializing")
        << container;
  }
  EXPECT_FALSE(runner.running("main"));
  EXPECT_FALSE(runner.outputEnded("main"));
  EXPECT_FALSE(runner.startExec("main", {"true"}, -1, -1, -1));
}

}  // namespace
}  // namespace kubesim
