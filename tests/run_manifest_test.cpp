// The worker pod's and the scratch volume's manifests, built without a
// cluster.
#include <gtest/gtest.h>

#include "run/scratch_volume.h"
#include "run/worker_pod.h"
#include "util/build_settings.h"

namespace vrk::run {
namespace {

using nlohmann::json;

// Builds the complete pod for comparison as a whole, so an extra or missing field fails the test
// as much as a wrong value. The pod's name follows from the mode: "backup" gives vrk-backup.
json expectedWorkerPod(const std::string& mode, const std::string& logLevel) {
  // json::array is spelled out because nlohmann json turns a braced list of pairs that start with
  // a string into an object. The order of the entries counts in the comparison.
  const json env = json::array({
      {{"name", "VRK_MODE"}, {"value", mode}},
      {{"name", "LOG_LEVEL"}, {"value", logLevel}},
      {{"name", "POD_NAMESPACE"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.namespace"}}}}}},
      {{"name", "VRK_MONGO_HOST"}, {"value", "dravix-common-mongodb"}},
      {{"name", "VRK_MONGO_PORT"}, {"value", "27017"}},
      {{"name", "VRK_MONGO_USER"}, {"value", "root"}},
      {{"name", "VRK_MONGO_PASSWORD"},
       {"valueFrom",
        {{"secretKeyRef", {{"name", "dravix-common-mongodb-secret"}, {"key", "mongodb-root-password"}}}}}},
  });
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata", {{"name", "vrk-" + mode}, {"namespace", "dravix-common"}}},
      {"spec",
       {{"restartPolicy", "Never"},
        {"serviceAccountName", "sa-dravix-deploy"},
        {"volumes",
         json::array({{{"name", "tempdir"},
                       {"persistentVolumeClaim", {{"claimName", "vrk-backup"}, {"readOnly", false}}}}})},
        {"containers",
         json::array(
             {{{"name", "main"},
               {"image", settings::VRKImageName},
               {"imagePullPolicy", "IfNotPresent"},
               {"volumeMounts",
                json::array({{{"name", "tempdir"}, {"mountPath", "/tmp/vrk"}, {"readOnly", false}}})},
               {"env", env},
               {"envFrom", json::array({{{"secretRef", {{"name", "dravix-common-mongodb-secret"}}}}})}}})}}}};
}

// The flag selects the log level: true gives debug and false gives info. The claim stays
// vrk-backup for a restore too, since it is passed separately from the pod's name.
TEST(WorkerPodManifest, ModeAndLogLevelAreTheOnlyVariableParts) {
  EXPECT_EQ(workerPodManifest("backup", true, "dravix-common", "vrk-backup", "vrk-backup"),
            expectedWorkerPod("backup", "debug"));
  EXPECT_EQ(workerPodManifest("restore", false, "dravix-common", "vrk-restore", "vrk-backup"),
            expectedWorkerPod("restore", "info"));
}

// Comparing the whole object also rules out labels and annotations on the claim.
TEST(ScratchVolumeManifest, SizeInGibibytesAndNothingElse) {
  const json expected = {{"apiVersion", "v1"},
                         {"kind", "PersistentVolumeClaim"},
                         {"metadata", {{"name", "vrk-backup"}, {"namespace", "dravix-common"}}},
                         {"spec",
                          {{"accessModes", json::array({"ReadWriteOnce"})},
                           {"resources", {{"requests", {{"storage", "1Gi"}}}}},
                           {"storageClassName", "common-storageclass"}}}};
  EXPECT_EQ(scratchVolumeManifest("dravix-common", 1, "vrk-backup"), expected);
}

TEST(ScratchVolumeManifest, QuantitiesInTheirCanonicalForm) {
  struct Case {
    std::uint16_t size;
    const char* quantity;
  };
  // A whole multiple of 1024 moves up a unit, so 3072 = 3 * 1024 gives 3Ti. 65535, the largest
  // value the type holds, is 63 * 1024 + 1023 and stays in Gi, and zero has no unit at all.
  const Case cases[] = {{0, "0"},      {1, "1Gi"},    {1023, "1023Gi"},
                        {1024, "1Ti"}, {3072, "3Ti"}, {65535, "65535Gi"}};
  for (const auto& c : cases) EXPECT_EQ(gibibytes(c.size), c.quantity) << c.size;
}

}  // namespace
}  // namespace vrk::run
