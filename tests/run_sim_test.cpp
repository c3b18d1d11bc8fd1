// The worker pod and the scratch volume against the simulator: the objects
// as the cluster stores them, the worker's log and exit code, and a
// leftover worker pod.
#include <gtest/gtest.h>

#include <thread>

#include "run/delete_pod.h"
#include "run/scratch_volume.h"
#include "run/worker_pod.h"
#include "support/connection_support.h"
#include "support/fd_capture.h"
#include "support/kubesim_suite.h"
#include "support/sim_client.h"
#include "util/build_settings.h"

namespace vrk::run {
namespace {

using nlohmann::json;

// The text is a char array with static storage because it serves as a template argument of
// KubesimSuite. Its secret must carry the name and the mongodb-root-password key that the worker's
// manifest refers to. The vrk-backup claim is not listed, so tests create it themselves.
constexpr char scenario[] = R"(
settings: {terminationDelayMs: 200}
namespaces:
  - name: dravix-common
secrets:
  - namespace: dravix-common
    name: dravix-common-mongodb-secret
    stringData: {mongodb-root-password: run-test-pw, extra-key: extra}
claims:
  - namespace: dravix-common
    name: dravix-common-mongodb
    files:
      - {path: data/db/WiredTiger, content: "WiredTiger\n", mode: "0600", owner: 1001, group: 1001}
      - {path: data/db/collection-0.wt, size: 4096, mode: "0600", owner: 1001, group: 1001}
images:
  - name: ${VRKImageName}
    entrypoint: [)" VRK_SOURCE_DIR R"(/sim/images/vrk-worker.sh]
)";

// One second between polls: the simulated kubelet starts a pod at once.
constexpr WaitParams quick{60, 1};
// Has to match the namespace in the scenario, where the secret lives.
const std::string ns = "dravix-common";

// The simulator and the client are set up once for the suite, so objects left by one test are
// still there in the next. Tests that start a pod therefore end with removePod().
class WorkerAndScratch : public test::KubesimSuite<scenario> {
 protected:
  static void SetUpTestSuite() {
    // The simulator has to be up first, because the client is built from its kubeconfig.
    KubesimSuite::SetUpTestSuite();
    client_ = new k8s::Client(test::simClient(sim_->kubeconfig()));
  }
  static void TearDownTestSuite() {
    // The client goes before the simulator it is connected to, the reverse of the setup.
    delete client_;
    client_ = nullptr;
    KubesimSuite::TearDownTestSuite();
  }

  // Asks the simulator directly instead of going through the tested client, so the checks see the
  // object as it is stored.
  json get(const std::string& path) const { return sim_->request("GET", path).bodyJson(); }
  json pod(const std::string& name) const { return get("/api/v1/namespaces/" + ns + "/pods/" + name); }

  // A deleted pod can linger while it terminates, so this polls until it is gone, sleeping at most
  // 300 * 50 ms = 15 s in all. A failed lookup counts as still present, which keeps the loop
  // going.
  void removePod(const std::string& name) const {
    ASSERT_TRUE(client_->DeletePodIfExists(ns, name));
    for (int i = 0; i < 300 && client_->PodExists(ns, name).value_or(true); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // New for each test, unlike the client, so message lists start empty.
  std::shared_ptr<test::CapturingLogger> logger_ = std::make_shared<test::CapturingLogger>();
  static inline k8s::Client* client_ = nullptr;
};

TEST_F(WorkerAndScratch, TheScratchVolumeIsReplacedByAClaimOfExactlyTheGivenSize) {
  // The second pass finds the 1Gi claim of the first, so a stored "0" proves that the claim was
  // replaced and not kept.
  for (std::uint16_t size : {1, 0}) {
    ASSERT_TRUE(ensureVrkPvcPresence(*client_, ns, size, "vrk-backup", logger_, quick));
    const json claim = get("/api/v1/namespaces/" + ns + "/persistentvolumeclaims/vrk-backup");
    const json expected = scratchVolumeManifest(ns, size, "vrk-backup");
    // Single fields are compared, since a cluster adds fields of its own to a stored object.
    EXPECT_EQ(claim["spec"]["accessModes"], expected["spec"]["accessModes"]);
    EXPECT_EQ(claim["spec"]["resources"], expected["spec"]["resources"]) << size;
    EXPECT_EQ(claim["spec"]["resources"]["requests"]["storage"], size == 0 ? "0" : "1Gi");
    EXPECT_EQ(claim["spec"]["storageClassName"], "common-storageclass");
    EXPECT_FALSE(claim["metadata"].contains("labels"));
    EXPECT_FALSE(claim["metadata"].contains("annotations"));
  }
  EXPECT_EQ(logger_->messages(),
            (std::vector<std::string>{"Ensure previous PVC is deleted", "Wait PVC is absent...",
                                      "Creating new PVC", "Ensure previous PVC is deleted",
                                      "Wait PVC is absent...", "Creating new PVC"}));
}

// Both modes run against the same claim, one after the other, each in a pod of its own name.
TEST_F(WorkerAndScratch, TheWorkerRunsAsTheManifestSaysAndItsLogIsRelayed) {
  ASSERT_TRUE(ensureVrkPvcPresence(*client_, ns, 1, "vrk-backup", logger_, quick));
  struct Case {
    std::string mode;
    bool debug;
    std::string logLine;
  };
  for (const Case& c : {Case{"backup", true, "backup done"}, Case{"restore", false, "restore done"}}) {
    const std::string name = "vrk-" + c.mode;
    // The capture has to be in place before executeVrk, which relays the worker's log to standard
    // output while it runs.
    test::FdCapture out(STDOUT_FILENO);
    auto state = executeVrk(c.mode, c.debug, ns, name, *client_, "vrk-backup", logger_, quick);
    const std::string relayed = out.text();
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->exitCode, 0) << relayed;
    EXPECT_NE(relayed.find(c.logLine), std::string::npos) << relayed;
    // Comparing the two truth values covers both directions: DEBUG must appear with the flag set
    // and must be absent without it.
    EXPECT_EQ(relayed.find("DEBUG") != std::string::npos, c.debug) << relayed;

    const json stored = pod(name);
    const json expected = workerPodManifest(c.mode, c.debug, ns, name, "vrk-backup");
    const json& container = stored["spec"]["containers"][0];
    const json& wanted = expected["spec"]["containers"][0];
    EXPECT_EQ(stored["spec"]["containers"].size(), 1u);
    // volumeMounts is left out here and checked by its first entry below, as Kubernetes can add a
    // service account mount to a container.
    for (const char* field : {"name", "image", "imagePullPolicy", "env", "envFrom"}) {
      EXPECT_EQ(container[field], wanted[field]) << field;
    }
    EXPECT_EQ(container["volumeMounts"][0]["mountPath"], "/tmp/vrk");
    // Entry 1 is LOG_LEVEL, by the order of the manifest's list.
    EXPECT_EQ(container["env"][1]["value"], c.debug ? "debug" : "info");
    // With neither field set, the image's own entrypoint is what runs.
    EXPECT_FALSE(container.contains("command"));
    EXPECT_FALSE(container.contains("args"));
    EXPECT_EQ(stored["spec"]["volumes"][0]["persistentVolumeClaim"]["claimName"], "vrk-backup");
    EXPECT_EQ(stored["spec"]["restartPolicy"], "Never");
    EXPECT_EQ(stored["spec"]["serviceAccountName"], "sa-dravix-deploy");
    EXPECT_FALSE(stored["spec"].contains("initContainers"));
    EXPECT_FALSE(stored["metadata"].contains("labels"));
    removePod(name);
  }
  // Covers the claim's creation and the backup run; the messages of the restore run come after
  // these and are not compared.
  const std::vector<std::string> firstRun = {
      "Ensure previous PVC is deleted",
      "Wait PVC is absent...",
      "Creating new PVC",
      "Running with mode backup",
      std::string("Creating pod with image '") + settings::VRKImageName + "'",
      "Waiting for the pod is running...",
      "Printing the pod logs",
      "Waiting for the pod is terminated..."};
  // Must hold before the range below is formed, which would otherwise reach beyond the end of the
  // list.
  ASSERT_GE(logger_->messages().size(), firstRun.size());
  EXPECT_EQ(
      std::vector<std::string>(logger_->messages().begin(), logger_->messages().begin() + firstRun.size()),
      firstRun);
}

// executeVrk judges nothing: a worker ending with 2 is a state to return.
TEST_F(WorkerAndScratch, AWorkerEndingWithCodeTwoIsReturnedAsSuch) {
  ASSERT_TRUE(ensureVrkPvcPresence(*client_, ns, 1, "vrk-backup", logger_, quick));
  // Set before the pod exists, so that it applies to the run that follows, and limited to one use
  // so that later pods of this name are unaffected.
  sim_->injectFault(
      {{"kind", "containerExit"}, {"namespace", ns}, {"pod", "vrk-restore"}, {"exitCode", 2}, {"times", 1}});
  test::FdCapture out(STDOUT_FILENO);
  auto state = executeVrk("restore", false, ns, "vrk-restore", *client_, "vrk-backup", logger_, quick);
  out.text();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->exitCode, 2);
  // A failed lookup counts as absent here, the opposite of the choice in removePod(), so an error
  // cannot pass for a pod that stayed.
  EXPECT_TRUE(client_->PodExists(ns, "vrk-restore").value_or(false)) << "the pod stays for the caller";
  removePod("vrk-restore");
}

TEST_F(WorkerAndScratch, ALeftoverWorkerPodIsDeletedFirst) {
  // startPod is used instead of executeVrk because it leaves a pod behind without waiting for the
  // worker to end.
  ASSERT_TRUE(startPod(*client_, "backup", false, ns, "vrk-backup", "vrk-backup", logger_));
  // A separate logger keeps the messages of startPod out of the comparison.
  auto leftover = std::make_shared<test::CapturingLogger>();
  ASSERT_TRUE(deletePodIfExists(*client_, ns, "vrk-backup", leftover));
  EXPECT_EQ(leftover->messages(), (std::vector<std::string>{"Ensure previous vrk-backup pod doesn't exist",
                                                            "Pod vrk-backup exists. Deleting it"}));
  // Waits until the pod is really gone, which the second half needs: with no pod the call still
  // succeeds, and logs just its first message.
  removePod("vrk-backup");

  auto none = std::make_shared<test::CapturingLogger>();
  ASSERT_TRUE(deletePodIfExists(*client_, ns, "vrk-backup", none));
  EXPECT_EQ(none->messages(), std::vector<std::string>{"Ensure previous vrk-backup pod doesn't exist"});
}

}  // namespace
}  // namespace vrk::run
