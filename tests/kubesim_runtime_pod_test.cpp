// The simulated kubelet seen through the status it reports: container order,
// the states and their fields, restart policy Never, environment, volumes at
// their mount paths, and the pod faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "kubesim/runtime/runtime.h"
#include "support/eventually.h"
#include "support/recording_cluster_view.h"
#include "support/temp_dir.h"

namespace kubesim {
namespace {

using nlohmann::json;
using testing::RecordingClusterView;
using vrk::test::eventually;
using vrk::test::TempDir;

// With shell, a container's single arg is a script for /bin/sh -c; with plain, the args are
// themselves the command line. The text ends in a newline so that tests can append further
// top-level keys such as faults or runtime.
const char* const images = R"(
images:
  - name: shell
    entrypoint: [/bin/sh, -c]
  - plain
)";

// A file that does not exist reads as an empty string. The tests that poll for a file's contents
// rely on this, as they start before the container has written it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script becomes the only arg, so the image must be one whose entry point runs it, such as
// shell.
json container(const std::string& name, const std::string& image, const std::string& script, json mounts) {
  return {{"name", name}, {"image", image}, {"args", {script}}, {"volumeMounts", std::move(mounts)}};
}

// Takes the object by value and returns the changed copy, so a row of a table can be written as
// one expression.
json with(json object, const std::string& key, json value) {
  object[key] = std::move(value);
  return object;
}

// The volume here must be the name given to claimVolume, not the name of the claim.
json claimMount(const std::string& volume, const std::string& path) {
  return {{"name", volume}, {"mountPath", path}};
}

// The first name is known only inside the pod and ties the volume to its mounts. The second names
// the claim, whose folder the fixture's claim() finds.
json claimVolume(const std::string& name, const std::string& claim) {
  return {{"name", name}, {"persistentVolumeClaim", {{"claimName", claim}}}};
}

// Tests depend on these fixed values: the uid, worker-uid for a pod named worker, is a folder in
// the path to its logs, and the label app is read back through a fieldRef. The initContainers key
// is set only if there are some.
json pod(const std::string& name, json containers, json volumes, json initContainers = json::array()) {
  json spec = {
      {"restartPolicy", "Never"}, {"containers", std::move(containers)}, {"volumes", std::move(volumes)}};
  if (!initContainers.empty()) spec["initContainers"] = std::move(initContainers);
  return {{"metadata",
           {{"name", name}, {"namespace", "team-a"}, {"uid", name + "-uid"}, {"labels", {{"app", "demo"}}}}},
          {"spec", spec}};
}

// Gives an empty string when there is no phase yet. The status must be a JSON object, since
// value() throws on other types; this is why finalStatus falls back to an empty object and not to
// null.
std::string phaseOf(const json& status) {
  return status.value("phase", "");
}

// Returns a reference into status, so the status must stay alive while it is used. There has to be
// at least one container status; the caller makes sure of that.
const json& mainState(const json& status) {
  return status["containerStatuses"][0]["state"];
}

bool mainTerminated(const json& status) {
  // The check for an empty list must stand before mainState, which takes the first element without
  // looking.
  return !status["containerStatuses"].empty() && mainState(status).contains("terminated");
}

// The reason is captured by value because the returned function outlives the argument, which is
// often a temporary made from a literal.
std::function<bool(const json&)> waitingWith(const std::string& reason) {
  return [reason](const json& status) {
    return mainState(status).contains("waiting") &&
           mainState(status)["waiting"].value("reason", "") == reason;
  };
}

bool isTimestamp(const json& value) {
  // Accepts whole seconds in UTC and nothing around them. Being static, the expression is compiled
  // once and not at each call.
  static const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return value.is_string() && std::regex_match(value.get<std::string>(), rfc3339);
}

class RuntimePods : public ::testing::Test {
 protected:
  void start(const std::string& scenario = images) {
    runtime_ = Runtime::create(cluster_, dir_.path(), YAML::Load(scenario));
  }
  // Stops every pod and waits until their processes are gone.
  void shutDown() { runtime_.reset(); }
  std::filesystem::path claim(const std::string& name) { return cluster_.volumePath("team-a", name); }
  // Waits for the first main container to terminate, so it does not suit pods whose main container
  // never starts. It uses EXPECT because ASSERT returns without a value and cannot stand in a
  // function that returns one.
  json finalStatus(const std::string& pod) {
    auto status = cluster_.waitForStatus("team-a", pod, mainTerminated);
    EXPECT_TRUE(status) << "the container never terminated";
    return status.value_or(json::object());
  }

  // The order of these members matters. The view is built from the folder's path, and destruction
  // runs backwards: the runtime goes first and stops its pods while the view it reports to and the
  // folder they use still exist.
  TempDir dir_;
  RecordingClusterView cluster_{dir_.path()};
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(RuntimePods, InitContainerRunsFirstThenMainSeesTheSameClaimAtAnotherMountPath) {
  start();
  // One claim appears at mnt/data for the init container and at /tmp/vrk for main. A mount path
  // with a leading slash still lies inside the container's root, and scripts reach it by a
  // relative path because they run in that root. So seed, written through the first path, is read
  // through the second, and copy shows up in the claim's own folder.
  runtime_->startPod(pod("worker",
                         json::array({container("main", "shell", "cat tmp/vrk/seed > tmp/vrk/copy",
                                                json::array({claimMount("data", "/tmp/vrk")}))}),
                         json::array({claimVolume("data", "data-0")}),
                         json::array({container("prepare", "shell", "echo from-init > mnt/data/seed",
                                                json::array({claimMount("data", "mnt/data")}))})));
  const json last = finalStatus("worker");

  EXPECT_EQ(phaseOf(last), "Succeeded");
  EXPECT_EQ(readFile(claim("data-0") / "copy"), "from-init\n");

  const auto statuses = cluster_.statuses("team-a", "worker");
  ASSERT_FALSE(statuses.empty());
  const json& first = statuses.front();
  EXPECT_EQ(phaseOf(first), "Pending");
  EXPECT_EQ(first["initContainerStatuses"][0]["state"]["waiting"]["reason"], "PodInitializing");
  EXPECT_EQ(mainState(first)["waiting"]["reason"], "PodInitializing");

  // The pod has already ended here, so this finds Running among the statuses recorded on the way,
  // not in the latest one.
  const auto running =
      cluster_.waitForStatus("team-a", "worker", [](const json& s) { return phaseOf(s) == "Running"; });
  ASSERT_TRUE(running) << "no Running status was reported between init and end";
  const json& init = (*running)["initContainerStatuses"][0];
  EXPECT_EQ(init["state"]["terminated"]["exitCode"], 0);
  EXPECT_EQ(init["state"]["terminated"]["reason"], "Completed");
  const json& main = (*running)["containerStatuses"][0];
  EXPECT_TRUE(isTimestamp(main["state"]["running"]["startedAt"]));
  EXPECT_EQ(main["ready"], true);
  EXPECT_EQ(main["started"], true);
  EXPECT_EQ(main["restartCount"], 0);
  EXPECT_TRUE(main["containerID"].get<std::string>().starts_with("containerd://"));
  EXPECT_FALSE((*running)["podIP"].get<std::string>().empty());
  EXPECT_FALSE((*running)["hostIP"].get<std::string>().empty());
  EXPECT_TRUE(isTimestamp((*running)["startTime"]));

  const json& terminated = mainState(last)["terminated"];
  EXPECT_EQ(terminated["exitCode"], 0);
  EXPECT_EQ(terminated["reason"], "Completed");
  EXPECT_TRUE(isTimestamp(terminated["startedAt"]));
  EXPECT_TRUE(isTimestamp(terminated["finishedAt"]));
  // The ID inside the terminated state must be the same as the one beside the state.
  EXPECT_EQ(terminated["containerID"], last["containerStatuses"][0]["containerID"]);
  EXPECT_EQ(last["containerStatuses"][0]["ready"], false);
}

TEST_F(RuntimePods, ConditionsFollowThePodThroughItsLife) {
  start();
  runtime_->startPod(
      pod("worker", json::array({container("main", "shell", "exit 0", json::array())}), json::array()));
  const json last = finalStatus("worker");
  // Returns a copy, since the fallback is a temporary. A missing type gives an empty object, whose
  // fields read as null, so the comparison fails instead of crashing.
  const auto condition = [](const json& status, const std::string& type) {
    for (const auto& c : status["conditions"]) {
      if (c["type"] == type) return c;
    }
    return json::object();
  };
  EXPECT_EQ(condition(last, "PodScheduled")["status"], "True");
  EXPECT_EQ(condition(last, "Initialized")["status"], "True");
  EXPECT_EQ(condition(last, "Ready")["status"], "False");
  // Ready is False after success too; the reason tells a completed pod from one that is not ready
  // yet.
  EXPECT_EQ(condition(last, "Ready")["reason"], "PodCompleted");
  EXPECT_TRUE(isTimestamp(condition(last, "Ready")["lastTransitionTime"]));
  const auto running =
      cluster_.waitForStatus("team-a", "worker", [](const json& s) { return phaseOf(s) == "Running"; });
  ASSERT_TRUE(running);
  EXPECT_EQ(condition(*running, "Ready")["status"], "True");
  EXPECT_EQ(condition(*running, "ContainersReady")["status"], "True");
}

TEST_F(RuntimePods, NonZeroExitFailsThePodWhichIsNeverRestarted) {
  start();
  // The script appends, so a second run would leave a second line in the file.
  runtime_->startPod(pod("worker",
                         json::array({container("main", "shell", "echo run >> mnt/d/runs; exit 3",
                                                json::array({claimMount("d", "mnt/d")}))}),
                         json::array({claimVolume("d", "data")})));
  const json last = finalStatus("worker");
  EXPECT_EQ(phaseOf(last), "Failed");
  EXPECT_EQ(mainState(last)["terminated"]["exitCode"], 3);
  EXPECT_EQ(mainState(last)["terminated"]["reason"], "Error");
  // The file is read after the shutdown, when no restart can follow that would still change it.
  shutDown();
  EXPECT_EQ(readFile(claim("data") / "runs"), "run\n");
}

TEST_F(RuntimePods, FailingInitContainerFailsThePodAndMainNeverStarts) {
  start();
  runtime_->startPod(pod("worker",
                         json::array({container("main", "shell", "touch mnt/d/main-ran",
                                                json::array({claimMount("d", "mnt/d")}))}),
                         json::array({claimVolume("d", "data")}),
                         json::array({container("rm-volumes", "shell", "exit 1", json::array())})));
  // Waits for the phase and not through finalStatus, because main never reaches a terminated state
  // here.
  const auto failed =
      cluster_.waitForStatus("team-a", "worker", [](const json& s) { return phaseOf(s) == "Failed"; });
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["initContainerStatuses"][0]["state"]["terminated"]["exitCode"], 1);
  EXPECT_EQ(mainState(*failed)["waiting"]["reason"], "PodInitializing");
  shutDown();
  EXPECT_FALSE(std::filesystem::exists(claim("data") / "main-ran"));
}

TEST_F(RuntimePods, ContainersThatCannotStartWaitWithTheKubeletsReason) {
  struct Case {
    std::string label;
    json container;
    std::string reason;
    std::string message;
  };
  json secretRef = {{"name", "PASSWORD"},
                    {"valueFrom", {{"secretKeyRef", {{"name", "db"}, {"key", "password"}}}}}};
  // An empty message means that only the reason is compared. The volume d is offered to every pod,
  // but only the last container mounts it.
  const std::vector<Case> cases = {
      {"unknown image", container("main", "not-declared:1.0", "true", json::array()), "ErrImagePull", ""},
      {"missing secret", with(container("main", "shell", "true", json::array()), "env", {secretRef}),
       "CreateContainerConfigError", "secret \"db\" not found"},
      {"missing envFrom secret",
       with(container("main", "shell", "true", json::array()), "envFrom",
            json::array({{{"secretRef", {{"name", "absent"}}}}})),
       "CreateContainerConfigError", "secret \"absent\" not found"},
      {"mount path leaving the root",
       container("main", "shell", "true", json::array({claimMount("d", "../../outside")})),
       "CreateContainerConfigError",
       "invalid mount path \"../../outside\": it must name a folder inside the container"},
  };
  start();
  int serial = 0;
  for (const auto& c : cases) {
    // A name of its own for each case keeps waitForStatus from finding the status of an earlier
    // pod.
    const std::string name = "pod-" + std::to_string(serial++);
    runtime_->startPod(pod(name, json::array({c.container}), json::array({claimVolume("d", "data")})));
    const auto status = cluster_.waitForStatus("team-a", name, waitingWith(c.reason));
    ASSERT_TRUE(status) << c.label;
    EXPECT_EQ(phaseOf(*status), "Pending") << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(mainState(*status)["waiting"]["message"], c.message) << c.label;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "outside"));
}

TEST_F(RuntimePods, MissingSecretKeyNamesTheSecretWithItsNamespace) {
  start();
  // The secret exists but has only the key user, which leads to another message than a missing
  // secret: this one gives the namespace as well.
  cluster_.setSecret("team-a", "db", {{"data", {{"user", "cm9vdA=="}}}});
  json main = container("main", "shell", "true", json::array());
  main["env"] = {
      {{"name", "PASSWORD"}, {"valueFrom", {{"secretKeyRef", {{"name", "db"}, {"key", "password"}}}}}}};
  runtime_->startPod(pod("worker", json::array({main}), json::array()));
  const auto status = cluster_.waitForStatus("team-a", "worker", waitingWith("CreateContainerConfigError"));
  ASSERT_TRUE(status);
  EXPECT_EQ(mainState(*status)["waiting"]["message"], "couldn't find key password in Secret team-a/db");
}

TEST_F(RuntimePods, ContainerStartsOnceTheSecretItNeedsExists) {
  start();
  json main = container("main", "shell", "true", json::array());
  main["envFrom"] = {{{"secretRef", {{"name", "db"}}}}};
  runtime_->startPod(pod("worker", json::array({main}), json::array()));
  // The failure has to be seen before the secret is created, or the container might start at its
  // first attempt. The pod is not started again, so the runtime itself must retry.
  ASSERT_TRUE(cluster_.waitForStatus("team-a", "worker", waitingWith("CreateContainerConfigError")));
  cluster_.setSecret("team-a", "db", {{"data", {{"user", "cm9vdA=="}}}});
  EXPECT_EQ(phaseOf(finalStatus("worker")), "Succeeded");
}

TEST_F(RuntimePods, ProcessGetsThePodsEnvironment) {
  start();
  cluster_.setSecret(
      "team-a", "db",
      {{"data", {{"mongodb-root-password", "czNjcjN0"}, {"user", "cm9vdA=="}, {"empty", ""}}}});
  // env itself, not through a shell, which would drop names like mongodb-root-password.
  json main = {{"name", "main"}, {"image", "plain"}, {"args", {"env"}}};
  // The name user is set here and also comes from the secret through envFrom; the value given here
  // wins, whichever is applied first.
  main["env"] = {
      {{"name", "VRK_MODE"}, {"value", "backup"}},
      {{"name", "POD_NAMESPACE"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.namespace"}}}}}},
      {{"name", "POD_NAME"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.name"}}}}}},
      {{"name", "APP"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.labels['app']"}}}}}},
      {{"name", "VRK_MONGO_PASSWORD"},
       {"valueFrom", {{"secretKeyRef", {{"name", "db"}, {"key", "mongodb-root-password"}}}}}},
      {{"name", "user"}, {"value", "overridden"}},
  };
  main["envFrom"] = {{{"secretRef", {{"name", "db"}}}}};
  runtime_->startPod(pod("worker", json::array({main}), json::array()));
  ASSERT_EQ(phaseOf(finalStatus("worker")), "Succeeded");

  // The container runs env, so its log is the list of variables the process really received.
  const std::string env =
      readFile(dir_.path() / "pods" / "team-a" / "worker" / "worker-uid" / "logs" / "main.log");
  // Secret values arrive decoded from base64, and the key with an empty value is still set.
  // HOSTNAME and KUBESIM_VOLUMES are not in the pod's spec; the runtime adds them.
  const std::vector<std::string> expected = {
      "VRK_MODE=backup",
      "POD_NAMESPACE=team-a",
      "POD_NAME=worker",
      "APP=demo",
      "VRK_MONGO_PASSWORD=s3cr3t",
      "mongodb-root-password=s3cr3t",
      "empty=",
      "user=overridden",
      "HOSTNAME=worker",
      "KUBESIM_VOLUMES=" + (dir_.path() / "volumes").string(),
  };
  // The newline makes the value match to its end: APP=demo would not be satisfied by a longer
  // value.
  for (const auto& line : expected)
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << " in\n" << env;
}

TEST_F(RuntimePods, MissingProgramEndsTheContainerWithStartError) {
  start();
  json main = {{"name", "main"}, {"image", "plain"}, {"args", {"no-such-program-here"}}};
  runtime_->startPod(pod("worker", json::array({main}), json::array()));
  const json last = finalStatus("worker");
  EXPECT_EQ(phaseOf(last), "Failed");
  // Unlike a missing secret, which leaves the container waiting, a program that is not found ends
  // it for good with code 128, and the pod fails with it.
  EXPECT_EQ(mainState(last)["terminated"]["exitCode"], 128);
  EXPECT_EQ(mainState(last)["terminated"]["reason"], "StartError");
  EXPECT_EQ(mainState(last)["terminated"]["message"],
            "exec: \"no-such-program-here\": executable file not found in $PATH");
}

TEST_F(RuntimePods, StoppingAPodKillsItsProcessesRemovesItsRootAndKeepsItsClaim) {
  start();
  // The exec makes sleep take over the shell's process, so the pid written before it is the one
  // that must be gone later.
  runtime_->startPod(pod("transfer",
                         json::array({container("main", "shell", "echo $$ > mnt/d/pid; exec sleep 100000",
                                                json::array({claimMount("d", "mnt/d")}))}),
                         json::array({claimVolume("d", "data")})));
  ASSERT_TRUE(
      cluster_.waitForStatus("team-a", "transfer", [](const json& s) { return phaseOf(s) == "Running"; }));
  const auto pidFile = claim("data") / "pid";
  // The pid is written by the container itself, shortly after it runs.
  ASSERT_TRUE(eventually("the container writes its pid", [&] { return !readFile(pidFile).empty(); }));
  const pid_t pid = std::stoi(readFile(pidFile));

  runtime_->stopPod("team-a", "transfer");
  runtime_->stopPod("team-a", "transfer");  // a second stop, as a graceful deletion makes, is harmless
  shutDown();
  // Signal 0 sends nothing and only asks whether the process exists. The answer means something
  // only after shutDown, which waits for the processes to end.
  EXPECT_EQ(::kill(pid, 0), -1) << "the container's process outlived its pod";
  // The folder named after the uid is removed with everything in it, while the pod's own folder
  // stays behind empty. The claim lies elsewhere and keeps its files.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "pods" / "team-a" / "transfer"));
  EXPECT_TRUE(std::filesystem::exists(pidFile));
}

TEST_F(RuntimePods, RelocatedVolumesAreVisibleInTheRootAndGoBackWhenThePodStops) {
  start(std::string(images) + "runtime: {mounts: relocate}\n");
  std::filesystem::create_directories(claim("data"));
  // The unnamed stream is closed at the end of the statement, so the line is on disk before the
  // pod starts.
  std::ofstream(claim("data") / "before") << "kept\n";
  runtime_->startPod(
      pod("transfer",
          json::array({container("main", "shell", "cat mnt/d/before > mnt/d/after; exec sleep 100000",
                                 json::array({claimMount("d", "mnt/d")}))}),
          json::array({claimVolume("d", "data")})));
  ASSERT_TRUE(
      cluster_.waitForStatus("team-a", "transfer", [](const json& s) { return phaseOf(s) == "Running"; }));
  ASSERT_TRUE(eventually("the container copies the file",
                         [&] { return !readFile(claim("data") / "after").empty(); }));
  // While the pod runs, the claim's path is only a link to the data, which is why the file could
  // be read through it above. After the stop it must be a real folder again, holding both the old
  // file and the one the container wrote.
  EXPECT_TRUE(std::filesystem::is_symlink(claim("data")));

  runtime_->stopPod("team-a", "transfer");
  shutDown();
  EXPECT_FALSE(std::filesystem::is_symlink(claim("data")));
  EXPECT_EQ(readFile(claim("data") / "after"), "kept\n");
  EXPECT_EQ(readFile(claim("data") / "before"), "kept\n");
}

TEST_F(RuntimePods, PendingFaultKeepsThePodPendingWithoutRunningIt) {
  start(std::string(images) + "faults:\n  - {kind: podPending, namespace: team-a, pod: stuck}\n");
  runtime_->startPod(pod(
      "stuck",
      json::array({container("main", "shell", "touch mnt/d/ran", json::array({claimMount("d", "mnt/d")}))}),
      json::array({claimVolume("d", "data")})));
  const auto status = cluster_.waitForStatus("team-a", "stuck", waitingWith("ContainerCreating"));
  ASSERT_TRUE(status);
  EXPECT_EQ(phaseOf(*status), "Pending");
  // Stopping must also work for a pod held back by the fault. Only afterwards does the missing
  // file prove that the script never ran.
  shutDown();
  EXPECT_FALSE(std::filesystem::exists(claim("data") / "ran"));
}

TEST_F(RuntimePods, ExitFaultEndsTheContainerWithItsCodeWithoutRunningIt) {
  start();
  // The fault goes in before the pod starts, so the container cannot run ahead of it. A true
  // result means the runtime has taken the fault.
  ASSERT_TRUE(runtime_->addFault({{"kind", "containerExit"}, {"pod", "worker"}, {"exitCode", 7}}));
  runtime_->startPod(pod(
      "worker",
      json::array({container("main", "shell", "touch mnt/d/ran", json::array({claimMount("d", "mnt/d")}))}),
      json::array({claimVolume("d", "data")})));
  const json last = finalStatus("worker");
  EXPECT_EQ(phaseOf(last), "Failed");
  EXPECT_EQ(mainState(last)["terminated"]["exitCode"], 7);
  // The reason is the one an ordinary exit with a non-zero code gets, so the status does not show
  // that a fault was at work.
  EXPECT_EQ(mainState(last)["terminated"]["reason"], "Error");
  shutDown();
  EXPECT_FALSE(std::filesystem::exists(claim("data") / "ran"));
}

TEST_F(RuntimePods, FaultsOfOtherKindsAreLeftToTheApiServer) {
  start();
  // This fault is well formed but has no kind the runtime handles. The next one has such a kind
  // and lacks its exit code; both are turned down.
  EXPECT_FALSE(runtime_->addFault({{"path", "/api/v1/namespaces/*/pods"}, {"status", 500}}));
  EXPECT_FALSE(runtime_->addFault({{"kind", "containerExit"}, {"pod", "worker"}}));  // no exit code
}

}  // namespace
}  // namespace kubesim
