// The poll scheme every bounded wait runs on, with a scripted probe and a
// recorded pause: what is probed, when it pauses and what it returns.
#include "k8s/poll.h"

#include <gtest/gtest.h>

#include <deque>

namespace vrk::k8s {
namespace {

enum class Finding { pending, done, error };

// The 0 in result is a placeholder that poll overwrites with what pollUntil returned.
struct Run {
  std::vector<std::string> steps;  // "probe", "pause 2s"
  Result<int> result = 0;
};

// Runs pollUntil without real waiting: the probe and the pause both append to run.steps, so their
// relative order is recorded. Each probe takes one finding off the script, and once the script is
// empty every further probe is pending.
Run poll(std::int64_t tries, std::int64_t delay, std::deque<Finding> script) {
  Run run;
  Probe<int> probe = [&]() -> Result<std::optional<int>> {
    run.steps.push_back("probe");
    Finding finding = script.empty() ? Finding::pending : script.front();
    if (!script.empty()) script.pop_front();
    if (finding == Finding::error) return std::unexpected(Error("forbidden", Error::Kind::apiStatus, 403));
    if (finding == Finding::done) return 42;
    return std::nullopt;
  };
  Pause pause = [&](std::chrono::seconds s) {
    run.steps.push_back("pause " + std::to_string(s.count()) + "s");
  };
  run.result = pollUntil<int>(tries, delay, probe, "gave up", pause);
  return run;
}

using Steps = std::vector<std::string>;

// With 3 tries and a delay of 2, the script pending, pending, done gives probe, pause, probe,
// pause, probe and then 42: success returns without a pause. A pending last try is still followed
// by its pause, so one try with a delay of 1 takes a second before giving up.
TEST(PollTest, ProbesPausesAndEnds) {
  struct Case {
    std::int64_t tries;
    std::int64_t delay;
    std::deque<Finding> script;
    Steps steps;
    std::string outcome;  // the value, or the error's message
    const char* because;
  };
  using enum Finding;
  const Case cases[] = {
      {0, 5, {done}, {}, "gave up", "zero tries make no request"},
      {-3, 5, {done}, {}, "gave up", "negative tries make no request"},
      {3, 2, {done}, {"probe"}, "42", "first probe is immediate and may succeed"},
      {1,
       1,
       {pending},
       {"probe", "pause 1s"},
       "gave up",
       "the last unsuccessful probe is followed by a pause"},
      {3,
       2,
       {pending, pending, done},
       {"probe", "pause 2s", "probe", "pause 2s", "probe"},
       "42",
       "done at try 3"},
      {3,
       0,
       {pending, pending, pending},
       {"probe", "probe", "probe"},
       "gave up",
       "zero delay does not pause"},
      {2, -1, {pending, pending}, {"probe", "probe"}, "gave up", "negative delay does not pause"},
      {5, 1, {pending, error, done}, {"probe", "pause 1s", "probe"}, "forbidden", "an error ends the wait"},
  };
  for (const auto& c : cases) {
    auto run = poll(c.tries, c.delay, c.script);
    EXPECT_EQ(run.steps, c.steps) << c.because;
    // Value and error share one text column: success compares as "42", failure by its message.
    EXPECT_EQ(run.result ? std::to_string(*run.result) : run.result.error().message(), c.outcome)
        << c.because;
  }
}

// The kind lets a caller tell a wait that ran out of tries (plain) from a request the API refused,
// whose status 403 must survive pollUntil.
TEST(PollTest, ExhaustionIsAPlainErrorAndProbeErrorsPassUnchanged) {
  auto exhausted = poll(1, 0, {Finding::pending});
  ASSERT_FALSE(exhausted.result);
  EXPECT_EQ(exhausted.result.error().kind(), Error::Kind::plain);

  auto refused = poll(3, 0, {Finding::error});
  ASSERT_FALSE(refused.result);
  EXPECT_TRUE(refused.result.error().isApiStatus(403));
}

}  // namespace
}  // namespace vrk::k8s
