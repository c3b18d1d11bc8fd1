// A test suite that shares one kubesim, started from a scenario written in
// the test file, for all its tests.
#pragma once

#include <gtest/gtest.h>

#include "support/kubesim_process.h"

namespace vrk::test {

// Yaml is the scenario text: a char array of static storage, e.g.
//   constexpr char scenario[] = R"(...)";
//   class MyTest : public KubesimSuite<scenario> {};
template <const char* Yaml>
class KubesimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scenario_ = new ScenarioFile(Yaml);
    sim_ = new KubesimProcess(KubesimProcess::start(*scenario_));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete scenario_;
    sim_ = nullptr;
    scenario_ = nullptr;
  }

  static inline ScenarioFile* scenario_ = nullptr;
  static inline KubesimProcess* sim_ = nullptr;
};

}  // namespace vrk::test
