// The bounded waits against a simulated cluster: what each probes, when it
// is satisfied, and how it gives up.
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/kubesim_process.h"
#include "support/outcome.h"
#include "support/sim_client.h"

namespace vrk::k8s {
namespace {

using test::outcome;

using test::KubesimProcess;
using test::RequestMark;
using Requests = std::vector<std::string>;

// Supplies client() for the calls under test and sim() for watching or disturbing the simulated
// server. The tests create none of the pods, claims, deployments or namespaces they name, and none
// of them restores what it deletes or scales down.
class WaitsTest : public test::SimClientSuite {};

// Enough tries for the simulated kubelet to get a pod going, when each
// pause lasts a tenth of a second whatever delay the wait asks for: the
// server's controllers need real time, the waits need not sleep seconds.
constexpr std::int64_t patient = 600;
// With 600 tries, a patient wait pauses for at most 600 x 100 ms, about 60 seconds, plus the time
// its requests take.
constexpr std::chrono::milliseconds briefly{100};

TEST_F(WaitsTest, ZeroOrFewerTriesGiveUpAtOnceWithoutARequest) {
  struct Case {
    const char* message;
    // One signature for all six waits, so the loop below can vary the number of tries. The lambdas
    // capture nothing and still call client(), which therefore has to be callable without a
    // fixture object.
    std::function<Status(std::int64_t tries)> wait;
  };
  const Case cases[] = {
      {"Pod running is not started after all retries",
       [](std::int64_t tries) { return client().WaitPodStartedOrTerminated("waits", "running", tries, 1); }},
      {"Pod crashed is still running after all retries",
       [](std::int64_t tries) -> Status {
         // This wait returns a state on success, so the lambda passes on only its error. The
         // return type is spelled out because the two return statements have no common type to
         // deduce.
         auto state = client().WaitPodFinishedAndReturnState("waits", "crashed", tries, 1);
         if (!state) return std::unexpected(state.error());
         return {};
       }},
      {"Pod nobody is not terminated after all retries",
       [](std::int64_t tries) { return client().WaitTerminatedPodByAppLabel("waits", "nobody", tries, 1); }},
      {"PVC missing still exists after all retries",
       [](std::int64_t tries) { return client().WaitPVCNotExists("waits", "missing", tries, 1); }},
      {"Deployment missing still exists after all retries",
       [](std::int64_t tries) { return client().WaitDeploymentNotExists("waits", "missing", tries, 1); }},
      {"Namespace missing still exists after all retries",
       [](std::int64_t tries) { return client().WaitNamespaceIsAbsent("missing", tries, 1); }},
  };
  for (const auto& c : cases) {
    // Zero is the boundary and -1 lies beyond it: a loop that stopped only at exactly zero would
    // pass the first and run on with the second.
    for (std::int64_t tries : {0, -1}) {
      RequestMark mark(sim());
      // The objects called "missing" do not exist, so a single probe would have answered "ok". The
      // exhaustion message therefore shows that the tries are checked before anything is asked.
      EXPECT_EQ(outcome(c.wait(tries)), c.message) << tries;
      EXPECT_TRUE(mark.since().empty()) << c.message;
    }
  }
}

TEST_F(WaitsTest, APendingPodExhaustsItsTriesWithTheExactMessage) {
  // One GET, then the pause of delay seconds, then the exhaustion message.
  test::PauseRecorder pauses(sim(), 1);
  RequestMark mark(sim());
  // The delay of 7 differs from the try count of 1, so mixing up the two arguments would show in
  // the recorded pause. The pause is expected even after the last try.
  EXPECT_EQ(outcome(pauses.on(client()).WaitPodStartedOrTerminated("waits", "pulling", 1, 7)),
            "Pod pulling is not started after all retries");
  EXPECT_EQ(mark.since(), Requests{"GET /api/v1/namespaces/waits/pods/pulling"});
  EXPECT_EQ(pauses.asked(), std::vector<std::chrono::seconds>{std::chrono::seconds(7)});

  // A fresh mark leaves out the GET made above, so three tries must show as exactly three
  // requests.
  RequestMark three(sim());
  EXPECT_EQ(outcome(client().WaitPodFinishedAndReturnState("waits", "pulling", 3, 0)),
            "Pod pulling is still running after all retries");
  EXPECT_EQ(three.since().size(), 3u);

  // Never scheduled: no container status at all.
  EXPECT_EQ(outcome(client().WaitPodStartedOrTerminated("waits", "unscheduled", 2, 0)),
            "Pod unscheduled is not started after all retries");
}

TEST_F(WaitsTest, PodWaitsAcceptRunningOrTerminatedContainers) {
  test::PauseRecorder waiting(sim(), patient, briefly);
  const Client patientClient = waiting.on(client());
  EXPECT_EQ(outcome(patientClient.WaitPodStartedOrTerminated("waits", "running", patient, 1)), "ok");
  // The wait above has already seen this pod started, so giving up here shows that a running
  // container does not count as finished. Two tries with no delay are enough, as the state is not
  // expected to change.
  EXPECT_EQ(outcome(client().WaitPodFinishedAndReturnState("waits", "running", 2, 0)),
            "Pod running is still running after all retries");

  // A container that crashed and stays terminated satisfies both waits, each
  // at its first probe.
  ASSERT_TRUE(patientClient.WaitPodFinishedAndReturnState("waits", "crashed", patient, 1));
  // The patient wait above has brought the pod to its terminated state. Without it, the two waits
  // below might need more than one probe each and the count of two requests would not hold.
  test::PauseRecorder noPause(sim());
  const Client atOnce = noPause.on(client());
  RequestMark mark(sim());
  EXPECT_EQ(outcome(atOnce.WaitPodStartedOrTerminated("waits", "crashed", patient, 1)), "ok");
  auto state = atOnce.WaitPodFinishedAndReturnState("waits", "crashed", patient, 1);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->exitCode, 3);
  EXPECT_FALSE(state->finishedAt.empty());
  EXPECT_EQ(mark.since().size(), 2u);
}

// A pod whose init container failed never starts its container: the wait
// ends at the first probe that sees it, with the init container's message
// (the end of its log) on one line, instead of polling all its tries.
TEST_F(WaitsTest, APodWhoseInitContainerFailedEndsTheStartWaitAtOnce) {
  ASSERT_TRUE(test::eventually("the init container has failed", [&] {
    return sim().request("GET", "/api/v1/namespaces/waits/pods/wipe-failed").bodyJson()["status"]["phase"] ==
           "Failed";
  }));
  test::PauseRecorder noPause(sim());
  RequestMark mark(sim());
  EXPECT_EQ(
      outcome(noPause.on(client()).WaitPodStartedOrTerminated("waits", "wipe-failed", patient, 1)),
      "init container rm-volumes of pod wipe-failed ended with exit code 1: first line; cannot remove x: "
      "Operation not permitted");
  EXPECT_EQ(mark.since().size(), 1u);
}

TEST_F(WaitsTest, PodWaitsEndAtTheFirstApiError) {
  RequestMark mark(sim());
  // A pod that is not found is an error for this wait, not a finished pod: one request is made and
  // the other four tries are left unused.
  auto gone = client().WaitPodFinishedAndReturnState("waits", "never-created", 5, 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "pods \"never-created\" not found");
  EXPECT_EQ(mark.since().size(), 1u);

  // The first GET gets the real answer, a pod not yet started, and the second gets the 403. The
  // wait thus ends after two of its ten requests, which shows that an error also stops it midway.
  sim().injectFault({{"method", "GET"},
                     {"path", "/api/v1/namespaces/waits/pods/pulling"},
                     {"nth", 2},
                     {"status", 403},
                     {"message", "pods \"pulling\" is forbidden"}});
  RequestMark forbidden(sim());
  EXPECT_EQ(outcome(client().WaitPodStartedOrTerminated("waits", "pulling", 10, 0)),
            "pods \"pulling\" is forbidden");
  EXPECT_EQ(forbidden.since().size(), 2u);
}

TEST_F(WaitsTest, PodsByAppLabelCountWhateverTheirPhase) {
  // No pod carries the label although deployments exist: done at once.
  RequestMark mark(sim());
  EXPECT_EQ(outcome(client().WaitTerminatedPodByAppLabel("scaling", "nobody", 5, 1)), "ok");
  // The equals sign of the selector travels encoded as %3D, and an empty list ends the wait on the
  // first of its five tries.
  EXPECT_EQ(mark.since(), Requests{"GET /api/v1/namespaces/scaling/pods?labelSelector=app%3Dnobody"});

  // The pods must be listed before the next wait starts, since an empty list would satisfy it at
  // once. This looks through sim() and not through the client under test.
  ASSERT_TRUE(test::eventually("the deployment's pods appear", [&] {
    return !sim()
                .request("GET", "/api/v1/namespaces/scaling/pods?labelSelector=app%3Dweb")
                .bodyJson()["items"]
                .empty();
  }));
  EXPECT_EQ(outcome(client().WaitTerminatedPodByAppLabel("scaling", "web", 2, 0)),
            "Pod web is not terminated after all retries");

  ASSERT_TRUE(test::settled(sim(), "scaling", "web"));
  // Scaling to zero removes the pods but keeps the deployment, so the wait below can end only
  // through an empty pod list.
  ASSERT_TRUE(client().ScaleDeployment("scaling", "web", 0));
  test::PauseRecorder waiting(sim(), patient, briefly);
  EXPECT_EQ(outcome(waiting.on(client()).WaitTerminatedPodByAppLabel("scaling", "web", patient, 1)), "ok");
}

// Among the listing's errors only a 404 Status means no pod is left; any
// other answer ends the wait with its error at once.
TEST_F(WaitsTest, PodsByAppLabelTakeOnlyA404StatusForAbsence) {
  struct Case {
    // Holds just the part of the fault that varies; the loop adds the method and path to a copy.
    nlohmann::json fault;
    std::string outcome;
  };
  const Case cases[] = {
      {{{"status", 404}}, "ok"},
      {{{"status", 403}, {"message", "pods are forbidden"}}, "pods are forbidden"},
      {{{"status", 500}, {"message", "boom"}}, "boom"},
  };
  for (const auto& c : cases) {
    nlohmann::json fault = c.fault;
    fault["method"] = "GET";
    fault["path"] = "/api/v1/namespaces/waits/pods";
    sim().injectFault(fault);
    RequestMark mark(sim());
    // Three tries are allowed and one request is expected, so a retry after the 500 would fail the
    // count even if the outcome were right.
    EXPECT_EQ(outcome(client().WaitTerminatedPodByAppLabel("waits", "anything", 3, 0)), c.outcome);
    EXPECT_EQ(mark.since().size(), 1u) << c.outcome;
  }
}

// The claim is protected while a pod mounts it: it stays after its deletion
// until the pod is gone.
TEST_F(WaitsTest, ClaimHeldByAPodIsAwaitedUntilReleased) {
  test::PauseRecorder waiting(sim(), patient, briefly);
  const Client patientClient = waiting.on(client());
  // The pod has to be started before the claim is deleted; otherwise the claim might not be in use
  // yet and could vanish at once.
  ASSERT_TRUE(patientClient.WaitPodStartedOrTerminated("waits", "holder", patient, 1));
  ASSERT_TRUE(client().DeletePvcIfExists("waits", "held"));
  // The deletion has been accepted, yet the claim is still found on both tries, so the wait goes
  // by the object's presence and not by the delete call's success.
  EXPECT_EQ(outcome(client().WaitPVCNotExists("waits", "held", 2, 0)),
            "PVC held still exists after all retries");
  ASSERT_TRUE(client().DeletePodIfExists("waits", "holder"));
  EXPECT_EQ(outcome(patientClient.WaitPVCNotExists("waits", "held", patient, 1)), "ok");
}

TEST_F(WaitsTest, AbsenceWaits) {
  RequestMark mark(sim());
  EXPECT_EQ(outcome(client().WaitPVCNotExists("waits", "missing", 3, 1)), "ok");
  EXPECT_EQ(outcome(client().WaitDeploymentNotExists("waits", "missing", 3, 1)), "ok");
  EXPECT_EQ(outcome(client().WaitNamespaceIsAbsent("missing", 3, 1)), "ok");
  // One GET for each wait, in call order: here not found means success at the first probe, whereas
  // the pod waits return it as an error.
  EXPECT_EQ(mark.since(), (Requests{"GET /api/v1/namespaces/waits/persistentvolumeclaims/missing",
                                    "GET /apis/apps/v1/namespaces/waits/deployments/missing",
                                    "GET /api/v1/namespaces/missing"}));

  EXPECT_EQ(outcome(client().WaitDeploymentNotExists("scaling", "web", 2, 0)),
            "Deployment web still exists after all retries");
  // Has to come before the DELETE below, while the namespace is certain to exist.
  EXPECT_EQ(outcome(client().WaitNamespaceIsAbsent("doomed-ns", 2, 0)),
            "Namespace doomed-ns still exists after all retries");
  ASSERT_EQ(sim().request("DELETE", "/api/v1/namespaces/doomed-ns").status, 200);
  // The namespace may outlive the accepted DELETE for a while, hence the many short pauses.
  test::PauseRecorder waiting(sim(), patient, briefly);
  EXPECT_EQ(outcome(waiting.on(client()).WaitNamespaceIsAbsent("doomed-ns", patient, 1)), "ok");

  // The same claim gave "ok" above, so this shows that an error other than not found is returned
  // and not taken for absence.
  sim().injectFault({{"method", "GET"},
                     {"path", "/api/v1/namespaces/waits/persistentvolumeclaims/missing"},
                     {"status", 401},
                     {"message", "Unauthorized"}});
  EXPECT_EQ(outcome(client().WaitPVCNotExists("waits", "missing", 3, 0)), "Unauthorized");
}

}  // namespace
}  // namespace vrk::k8s
