// The real kubectl against kubesim on the sample platform: what an operator
// sees from the simulated cluster.
#include <gtest/gtest.h>

#include "support/kubesim_process.h"

namespace vrk::test {
namespace {

class KubectlOnSamplePlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new KubesimProcess(KubesimProcess::start(samplePlatform())); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static KubesimProcess* sim_;
};

KubesimProcess* KubectlOnSamplePlatform::sim_ = nullptr;

TEST_F(KubectlOnSamplePlatform, GetPodsAllNamespacesListsTheScenarioPods) {
  CommandResult result = sim_->kubectl({"get", "pods", "-A"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("NAMESPACE"), std::string::npos) << result.out;
  for (const char* expected :
       {"dravix-common-mongodb-", "alpha-backup-agent", "alpha-debug", "node-exporter"})
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << " missing from\n" << result.out;
}

}  // namespace
}  // namespace vrk::test
