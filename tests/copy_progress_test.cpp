// Progress lines of a long copy, on a clock the test moves.
#include "volume/copy_progress.h"

#include <gtest/gtest.h>

#include "support/connection_support.h"

namespace vrk::volume {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = 1024 * 1024;

// Feeds a CopyProgress from a clock that moves only when a test moves it. The logger is declared
// before progress because members are built in that order and progress is given it. The clock
// function holds this, so a Progress must not be copied or moved.
struct Progress {
  std::shared_ptr<test::CapturingLogger> logger = std::make_shared<test::CapturingLogger>();
  Clock::time_point now{};
  CopyProgress progress;

  explicit Progress(std::optional<CopySize> total)
      : progress(logger, "team-alpha", total, 10s, [this] { return now; }) {}

  // The copy goes on for the seconds given at a steady rate, the runner
  // telling every second, as it does at the least.
  void copy(int seconds, std::uint64_t bytesPerSecond, std::uint64_t& bytes) {
    for (int second = 0; second < seconds; ++second) {
      now += 1s;
      // The caller keeps the running total, so successive calls continue one copy; passed is given
      // the total so far, not the step.
      bytes += bytesPerSecond;
      progress.passed(bytes);
    }
  }
};

TEST(CopyProgress, AShortCopySaysNothing) {
  Progress p(CopySize{100 * MiB, false});
  std::uint64_t bytes = 0;
  // Nine seconds stay below the 10 s interval, and with no line logged before, finished stays
  // silent too.
  p.copy(9, 10 * MiB, bytes);
  p.progress.finished();
  EXPECT_TRUE(p.logger->messages().empty());
}

TEST(CopyProgress, ALongCopySaysHowFarItGotEveryIntervalAndOnceWhenItEnds) {
  Progress p(CopySize{100 * MiB, false});
  std::uint64_t bytes = 0;
  p.copy(25, 4 * MiB, bytes);
  p.progress.finished();
  // After 10 s, 40 of 100 MiB are through and the remaining 60 at 4 MiB/s take 15 s. The end at 25
  // s falls between two beats and still gets its line.
  EXPECT_EQ(p.logger->messages(),
            (std::vector<std::string>{
                "Copying team-alpha: 40.0 MiB in 10 s, 4.0 MiB/s, 40 % of 100.0 MiB, about 15 s left",
                "Copying team-alpha: 80.0 MiB in 20 s, 4.0 MiB/s, 80 % of 100.0 MiB, about 5 s left",
                "Copied team-alpha: 100.0 MiB in 25 s, 4.0 MiB/s, 100 % of 100.0 MiB",
            }));
}

TEST(CopyProgress, TheTotalShapesTheLine) {
  struct Case {
    std::optional<CopySize> total;
    std::uint64_t perSecond;
    std::string line;
  };
  // The flag in CopySize marks an estimate. A total of 0 counts as unknown. In the last case 30 of
  // 10000 MiB rounds to 0 %, and 9970 MiB at 3 MiB/s take 3323 s, or 55 min 23 s.
  const std::vector<Case> cases = {
      {std::nullopt, 3 * MiB, "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s"},
      {CopySize{0, false}, 3 * MiB, "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s"},
      {CopySize{60 * MiB, true}, 3 * MiB,
       "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s, about 50 % of 60.0 MiB (its last backup's size), "
       "about "
       "10 s left"},
      // Beyond an estimate there is nothing to tell; beyond a known total
      // (tar's headers) the copy is done.
      {CopySize{20 * MiB, true}, 3 * MiB, "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s"},
      {CopySize{20 * MiB, false}, 3 * MiB,
       "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s, 100 % of 20.0 MiB"},
      {CopySize{10000 * MiB, false}, 3 * MiB,
       "Copying team-alpha: 30.0 MiB in 10 s, 3.0 MiB/s, 0 % of 9.8 GiB, about 55 min 23 s left"},
  };
  for (const Case& c : cases) {
    Progress p(c.total);
    std::uint64_t bytes = 0;
    p.copy(10, c.perSecond, bytes);
    // Stops here on an empty list, since front below needs an element.
    ASSERT_EQ(p.logger->messages().size(), 1u);
    EXPECT_EQ(p.logger->messages().front(), c.line);
  }
}

TEST(CopyProgress, AStalledCopyGetsOneLineWhenItMovesAgainNotOnePerIntervalMissed) {
  Progress p(std::nullopt);
  std::uint64_t bytes = 0;
  p.copy(1, MiB, bytes);
  p.now += 45s;  // the tool was stopped (^Z) and continued
  // The clock reads 46 s, so four beats have passed but one line appears.
  p.progress.passed(bytes);
  EXPECT_EQ(p.logger->messages().size(), 1u);
  p.copy(3, MiB, bytes);
  EXPECT_EQ(p.logger->messages().size(), 1u);
  // This reaches 50 s; counting from the late line would have meant 56 s.
  p.copy(1, MiB, bytes);
  EXPECT_EQ(p.logger->messages().size(), 2u) << "the lines keep to their 10 s beat: the next comes at 50 s";
}

TEST(CopyProgress, DurationsReadAsAnOperatorSaysThem) {
  EXPECT_EQ(describeDuration(0s), "0 s");
  EXPECT_EQ(describeDuration(59s), "59 s");
  EXPECT_EQ(describeDuration(60s), "1 min 0 s");
  EXPECT_EQ(describeDuration(3599s), "59 min 59 s");
  // From an hour on the seconds are dropped: 3785 s is 1 h 3 min 5 s.
  EXPECT_EQ(describeDuration(3600s + 3 * 60s + 5s), "1 h 3 min");
  EXPECT_EQ(describeDuration(-5s), "0 s");
}

}  // namespace
}  // namespace vrk::volume
