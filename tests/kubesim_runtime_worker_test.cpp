// The sample platform's worker image under kubesim: a worker pod made as the
// tool makes it dumps MongoDB's claim into the scratch claim and logs it;
// a restore reloads MongoDB from the dump; a damaged dump fails the pod.
#include <gtest/gtest.h>

#include <fstream>

#include "support/kubesim_process.h"
#include "support/kubesim_runtime_support.h"
#include "support/temp_dir.h"
#include "util/build_settings.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mode sets both VRK_MODE and the pod's name, so "backup" makes the pod vrk-backup, the name
// runWorker waits for. The claim is also called vrk-backup but does not depend on the mode, which
// is how a restore pod finds the dump of an earlier backup pod.
json workerPod(const std::string& mode) {
  const json env = json::array({
      {{"name", "VRK_MODE"}, {"value", mode}},
      {{"name", "LOG_LEVEL"}, {"value", "debug"}},
      {{"name", "POD_NAMESPACE"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.namespace"}}}}}},
      {{"name", "VRK_MONGO_HOST"}, {"value", "dravix-common-mongodb"}},
      {{"name", "VRK_MONGO_PORT"}, {"value", "27017"}},
      {{"name", "VRK_MONGO_USER"}, {"value", "root"}},
      {{"name", "VRK_MONGO_PASSWORD"},
       {"valueFrom",
        {{"secretKeyRef", {{"name", "dravix-common-mongodb-secret"}, {"key", "mongodb-root-password"}}}}}},
  });
  // The extra braces around the volume, container, mount and envFrom entries make lists of one
  // object; a bare list of key and value pairs would become an object. With restartPolicy Never, a
  // worker that fails leaves the pod in phase Failed instead of being started again.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", "vrk-" + mode}, {"namespace", "dravix-common"}}},
          {"spec",
           {{"restartPolicy", "Never"},
            {"serviceAccountName", "sa-dravix-deploy"},
            {"volumes", {{{"name", "tempdir"}, {"persistentVolumeClaim", {{"claimName", "vrk-backup"}}}}}},
            {"containers",
             {{{"name", "main"},
               {"image", vrk::settings::VRKImageName},
               {"imagePullPolicy", "IfNotPresent"},
               {"volumeMounts", {{{"name", "tempdir"}, {"mountPath", "/tmp/vrk"}}}},
               {"env", env},
               {"envFrom", {{{"secretRef", {{"name", "dravix-common-mongodb-secret"}}}}}}}}}}}};
}

// Keys are paths relative to root, so trees in different places can be compared. Directories are
// not recorded, so an empty one makes no difference.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Call it only for a pod whose first container has terminated: indexing a missing key of a const
// json is undefined. -1 stands for a terminated state without an exit code.
int exitCodeOf(const json& pod) {
  return pod["status"]["containerStatuses"][0]["state"]["terminated"].value("exitCode", -1);
}

class WorkerImage : public ::testing::Test {
 protected:
  // Each test gets its own simulator and directory, since the tests alter MongoDB's files and the
  // dump.
  void SetUp() override {
    sim_ = std::make_unique<KubesimProcess>(KubesimProcess::start(writeRuntimeScenario(dir_.path())));
  }

  // Runs the worker pod to its end; its log as kubectl follows it.
  std::string runWorker(const std::string& mode, const std::string& expectedPhase) {
    createPod(*sim_, workerPod(mode));
    waitForPod(*sim_, "dravix-common", "vrk-" + mode, [](const json& pod) {
      // Logs can be followed once the container has left waiting. Terminated passes too, so a
      // worker that finishes quickly is not missed; a pod without statuses yet keeps the wait
      // going.
      const auto& statuses = pod["status"].value("containerStatuses", json::array());
      return !statuses.empty() && !statuses[0]["state"].contains("waiting");
    });
    const auto log = shell(*sim_, dir_.path() / "home", "kubectl logs -f -n dravix-common vrk-" + mode);
    EXPECT_EQ(log.exitCode, 0) << log.err;
    // The followed log can end before the pod's phase is updated, so the final pod is waited for
    // and kept in last_ for exitCodeOf.
    last_ = waitForPhase(*sim_, "dravix-common", "vrk-" + mode, expectedPhase);
    return log.out;
  }

  // Declared before sim_, so the simulator is destroyed while its directory object still exists.
  TempDir dir_;
  std::unique_ptr<KubesimProcess> sim_;
  json last_;
};

TEST_F(WorkerImage, BackupDumpsMongoDbIntoTheScratchVolumeAndLogsIt) {
  const auto mongo = sim_->volume("dravix-common", "dravix-common-mongodb");
  const std::string log = runWorker("backup", "Succeeded");
  EXPECT_EQ(exitCodeOf(last_), 0);
  EXPECT_EQ(contents(sim_->volume("dravix-common", "vrk-backup") / "mongodb"), contents(mongo));
  for (const char* line : {"worker started in mode backup", "data/db/collection-0.wt (16384 bytes)",
                           "backup done: 3 files", "DEBUG\tvrk-worker\tnamespace dravix-common"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from the log:\n" << log;
  }
  EXPECT_EQ(log.find("kubesim-pw"), std::string::npos) << "the worker logged the password";
}

TEST_F(WorkerImage, RestoreReloadsMongoDbFromTheDump) {
  const auto mongo = sim_->volume("dravix-common", "dravix-common-mongodb");
  runWorker("backup", "Succeeded");
  // Taken after the backup and before the edits below, so it is the state the restore has to bring
  // back.
  const auto dumped = contents(mongo);
  // Both streams are temporaries that close at the end of their statement, so the changes are
  // written before the restore starts. One file is overwritten and one added, so equality at the
  // end needs the first put back and the second removed.
  std::ofstream(mongo / "data" / "db" / "collection-0.wt") << "changed after the backup";
  std::ofstream(mongo / "stray") << "not in the dump";

  const std::string log = runWorker("restore", "Succeeded");
  EXPECT_NE(log.find("restore done: 3 files"), std::string::npos) << log;
  EXPECT_EQ(contents(mongo), dumped);
}

TEST_F(WorkerImage, DamagedDumpFailsTheRestore) {
  runWorker("backup", "Succeeded");
  // Opening for output truncates, so the file then holds just the word damaged while the rest of
  // the dump stays as the backup left it.
  std::ofstream(sim_->volume("dravix-common", "vrk-backup") / "mongodb" / "data" / "db" / "WiredTiger")
      << "damaged";
  const std::string log = runWorker("restore", "Failed");
  EXPECT_EQ(exitCodeOf(last_), 1);
  EXPECT_NE(log.find("the MongoDB dump in /tmp/vrk is damaged"), std::string::npos) << log;
}

}  // namespace
}  // namespace vrk::test
