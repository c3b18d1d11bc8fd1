// The platform conventions that decide which objects the operations touch,
// and the pod states the waits accept.
#include "k8s/selection.h"

#include <gtest/gtest.h>

namespace vrk::k8s {
namespace {

// Takes the key from the tested code, so the cases vary the value alone.
Labels typed(const std::string& value) {
  return {{typeLabel(), value}};
}

TEST(SelectionTest, ApplicationDeploymentsGoByTheirOwnTypeLabelOnly) {
  struct Case {
    Labels own;
    Labels templ;
    bool app;
    const char* because;
  };
  // The second and third cases set the two label sets against each other: app on the deployment
  // with db on the template counts, app on the template alone does not. The others show that key
  // and value must match exactly, including case and blanks.
  const Case cases[] = {
      {typed("app"), {}, true, "own label app"},
      {typed("app"), typed("db"), true, "template label does not matter"},
      {{}, typed("app"), false, "only the pod template says app"},
      {typed("App"), {}, false, "case differs"},
      {typed("app "), {}, false, "trailing blank"},
      {typed("database"), {}, false, "another type"},
      {{{"type", "app"}}, {}, false, "label without the platform prefix"},
      {{{"app", "app"}}, {}, false, "no type label at all"},
  };
  for (const auto& c : cases) {
    Deployment deployment;
    deployment.metadata.labels = c.own;
    deployment.spec.templ.metadata.labels = c.templ;
    EXPECT_EQ(isAppV2(deployment), c.app) << c.because;
  }
}

TEST(SelectionTest, ProjectNamespacesAndTheMinioClaim) {
  struct NamespaceCase {
    Labels labels;
    bool project;
  };
  for (const auto& [labels, project] :
       {NamespaceCase{typed("project"), true}, NamespaceCase{typed("Project"), false},
        NamespaceCase{typed(""), false}, NamespaceCase{{}, false}}) {
    // An empty label map has no first entry to dereference, hence the placeholder in the failure
    // text.
    Namespace ns;
    ns.metadata.labels = labels;
    EXPECT_EQ(isProjectNamespace(ns), project) << (labels.empty() ? "<none>" : labels.begin()->second);
  }

  struct ClaimCase {
    const char* name;
    bool minio;
  };
  // The near misses cover a longer name, a shorter one, another case and a name that ends in
  // minio, so a prefix, suffix or substring match would fail.
  for (const auto& [name, minio] :
       {ClaimCase{"minio", true}, ClaimCase{"minio-data", false}, ClaimCase{"Minio", false},
        ClaimCase{"min", false}, ClaimCase{"data-minio", false}}) {
    PersistentVolumeClaim claim;
    claim.metadata.name = name;
    EXPECT_EQ(isMinioClaim(claim), minio) << name;
  }
}

// A terminated main container counts as started too. Otherwise a wait for the start would miss a
// worker that ended between two polls.
TEST(SelectionTest, OnlyTheFirstContainerStatusDecidesAPodsState) {
  // Each state gets at most one of its optional parts. The one called unset gets none, and must be
  // treated like waiting.
  ContainerState waiting, running, ended, unset;
  waiting.waiting.emplace().reason = "ContainerCreating";
  running.running.emplace().startedAt = "2024-03-28T11:58:05Z";
  ended.terminated.emplace().exitCode = 3;

  struct Case {
    std::vector<ContainerState> main;
    std::vector<ContainerState> init;
    bool started;
    // Empty means that terminatedState must find nothing; a value is the exit code it must return.
    std::optional<std::int32_t> exitCode;
    const char* because;
  };
  const Case cases[] = {
      {{}, {}, false, std::nullopt, "just scheduled: no container status yet"},
      {{unset}, {}, false, std::nullopt, "a state with nothing set is waiting"},
      {{waiting}, {}, false, std::nullopt, "image still being pulled"},
      {{waiting}, {ended}, false, std::nullopt, "init container ended, main not started"},
      {{waiting}, {running}, false, std::nullopt, "init container still running"},
      {{running}, {}, true, std::nullopt, "running"},
      {{ended}, {}, true, 3, "crashed and stays terminated"},
      {{waiting, running}, {}, false, std::nullopt, "a second container does not count"},
      {{running, ended}, {}, true, std::nullopt, "a second container's end does not count"},
  };
  for (const auto& c : cases) {
    Pod pod;
    // The order is kept, so the first state listed becomes the first container status, the one
    // that decides. Init states go to a separate list that must have no influence.
    for (const auto& state : c.main) pod.status.containerStatuses.emplace_back().state = state;
    for (const auto& state : c.init) pod.status.initContainerStatuses.emplace_back().state = state;
    EXPECT_EQ(startedOrTerminated(pod), c.started) << c.because;
    auto terminated = terminatedState(pod);
    EXPECT_EQ(terminated.has_value(), c.exitCode.has_value()) << c.because;
    // Both are tested before being dereferenced, because the failed EXPECT above does not stop the
    // loop.
    if (terminated && c.exitCode) {
      EXPECT_EQ(terminated->exitCode, *c.exitCode) << c.because;
    }
  }
}

TEST(SelectionTest, ControllerStateIsTheLabelValueAsWritten) {
  project::Project project;
  // A missing label gives no value at all, which keeps it distinct from a label with an empty
  // value.
  EXPECT_EQ(controllerState(project), std::nullopt);
  project.metadata.labels[controllerLabel()] = "Completed";
  // The capital letter survives, so callers have to compare with the exact spelling.
  EXPECT_EQ(controllerState(project), "Completed");
}

}  // namespace
}  // namespace vrk::k8s
