#include "kubesim/runtime/runtime_faults.h"

#include <gtest/gtest.h>

namespace kubesim {
namespace {

using nlohmann::json;

TEST(RuntimeFaults, ParsesEachKindAndRefusesBadFields) {
  struct Case {
    std::string label;
    json object;
    bool runtimeFault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"api fault", {{"path", "/api/v1/pods"}, {"status", 500}}, false, ""},
      {"unknown kind", {{"kind", "nodeDown"}}, false, ""},
      {"pending", {{"kind", "podPending"}, {"pod", "vrk-backup"}}, true, ""},
      {"exit", {{"kind", "containerExit"}, {"exitCode", 2}}, true, ""},
      {"exit without code",
       {{"kind", "containerExit"}},
       true,
       "containerExit needs an exitCode from 0 to 255"},
      {"exit code too big",
       {{"kind", "containerExit"}, {"exitCode", 256}},
       true,
       "containerExit needs an exitCode from 0 to 255"},
      {"cut", {{"kind", "execCut"}, {"afterBytes", 1000}, {"close", "clean"}}, true, ""},
      {"cut without count", {{"kind", "logCut"}}, true, "a stream cut needs afterBytes, a count of bytes"},
      {"cut with bad close",
       {{"kind", "logCut"}, {"afterBytes", 1}, {"close", "slam"}},
       true,
       "fault field close must be abrupt or clean"},
      {"pod not a string", {{"kind", "podPending"}, {"pod", 3}}, true, "fault field pod must be a string"},
      {"times below one",
       {{"kind", "podPending"}, {"times", 0}},
       true,
       "fault field times must be at least 1"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseFault(c.object);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.label;
      EXPECT_EQ(parsed.error().message(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error().message();
    EXPECT_EQ(parsed->has_value(), c.runtimeFault) << c.label;
  }
}

TEST(RuntimeFaults, MatchingFaultIsSpentAsManyTimesAsAsked) {
  FaultTable table;
  table.add(**parseFault({{"kind", "execCut"}, {"namespace", "team-a"}, {"afterBytes", 10}, {"times", 2}}));
  table.add(
      **parseFault({{"kind", "execCut"}, {"pod", "transfer"}, {"container", "main"}, {"afterBytes", 99}}));

  EXPECT_FALSE(table.take(FaultKind::logCut, "team-a", "transfer", "main")) << "kinds are not mixed";
  EXPECT_EQ(table.take(FaultKind::execCut, "team-a", "transfer", "main")->afterBytes, 10u);
  EXPECT_EQ(table.take(FaultKind::execCut, "team-a", "x", "main")->afterBytes, 10u);
  // The first fault is spent; the second one applies every time it matches.
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-a", "x", "main"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(table.take(FaultKind::execCut, "team-b", "transfer", "main")->afterBytes, 99u);
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-b", "transfer", "sidecar"));
}

TEST(RuntimeFaults, ScenarioEntriesKeepTheirTypes) {
  const auto json = yamlToJson(YAML::Load(R"(
{kind: containerExit, exitCode: 3, pod: "007", flag: true, name: plain, list: [1, "2"]}
)"));
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"kind": "containerExit", "exitCode": 3, "pod": "007", "flag": true, "name": "plain",
                          "list": [1, "2"]})"));
}

}  // namespace
}  // namespace kubesim
