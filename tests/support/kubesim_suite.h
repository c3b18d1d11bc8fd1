// A test suite that shares one kubesim for all its cases: started before the
// first case, stopped after the last. CTest runs a test binary as one test,
// so the suite really shares it; each case leaves the simulator as it found
// it (labels, pods, claims, faults), so that the cases pass in any order
// (--gtest_shuffle).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/kubesim_process.h"
#include "support/temp_dir.h"

namespace vrk::test {

// Scenario is one of
// - the scenario's YAML text, a char array of static storage:
//     constexpr char scenario[] = R"(...)";
//     class MyTest : public KubesimSuite<scenario> {};
// - a function returning the path of a scenario file (samplePlatform);
// - a function writing a scenario file into the suite's scratch folder and
//   returning its path (writeRuntimeScenario).
template <auto Scenario>
class KubesimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startSuite(); }
  // For a suite whose SetUpTestSuite starts the simulator with options.
  static void startSuite(const std::vector<std::string>& extraArgs = {}) {
    scratch_ = new TempDir;
    sim_ = new KubesimProcess(KubesimProcess::start(scenarioFile(scratch_->path()), extraArgs));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete scratch_;
    sim_ = nullptr;
    scratch_ = nullptr;
  }
  // A simulator that did not start is one failure of the suite's first case,
  // not a crash of the binary.
  void SetUp() override { ASSERT_NE(sim_, nullptr) << "the suite's simulator did not start"; }

  static KubesimProcess& sim() { return *sim_; }
  // A folder for the whole suite, removed after its last case.
  static const TempDir& scratch() { return *scratch_; }

  static inline KubesimProcess* sim_ = nullptr;

 private:
  static std::filesystem::path scenarioFile(const std::filesystem::path& scratch) {
    using Type = decltype(Scenario);
    if constexpr (std::is_invocable_v<Type, const std::filesystem::path&>) {
      return Scenario(scratch);
    } else if constexpr (std::is_invocable_v<Type>) {
      return Scenario();
    } else {
      const auto path = scratch / "scenario.yaml";
      std::ofstream(path) << Scenario;
      return path;
    }
  }

  static inline TempDir* scratch_ = nullptr;
};

}  // namespace vrk::test
