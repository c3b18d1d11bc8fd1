/*
 * Runs the token bucket limiter on a fake clock, so the tests can check the exact sleeps it asks
 * for without spending real time. The limiter reads the time and sleeps through two callbacks on
 * one FakeClock, so a sleep also moves the time it reads next.
 */
#include "transport/rate_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vrk::k8s {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that only moves when the limiter sleeps or the test says so.
struct FakeClock {
  Clock::time_point now{};
  std::vector<Clock::duration> sleeps;

  // Both callbacks hold this, so the FakeClock has to outlive the limiter built on it.
  detail::RateLimiterClock clock() {
    return {[this] { return now; },
            [this](Clock::duration d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
};

TEST(RateLimiterTest, BurstPassesThenTheRateHolds) {
  FakeClock fake;
  auto limiter = detail::newTokenBucketRateLimiter(5, 3, fake.clock());
  for (int i = 0; i < 3; ++i) limiter->accept();
  EXPECT_TRUE(fake.sleeps.empty());
  // The burst of 3 is spent; at 5 tokens a second each further call waits 1/5 s.
  limiter->accept();
  limiter->accept();
  ASSERT_EQ(fake.sleeps.size(), 2u);
  EXPECT_EQ(fake.sleeps[0], std::chrono::duration_cast<Clock::duration>(200ms));
  EXPECT_EQ(fake.sleeps[1], std::chrono::duration_cast<Clock::duration>(200ms));
}

TEST(RateLimiterTest, IdleTimeRefillsUpToTheBurstOnly) {
  FakeClock fake;
  auto limiter = detail::newTokenBucketRateLimiter(10, 2, fake.clock());
  limiter->accept();
  limiter->accept();
  // An hour at 10 a second would earn 36000 tokens, but the bucket holds 2, so the third call from
  // here sleeps.
  fake.now += 1h;
  limiter->accept();
  limiter->accept();
  EXPECT_TRUE(fake.sleeps.empty());
  limiter->accept();
  ASSERT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(fake.sleeps[0], std::chrono::duration_cast<Clock::duration>(100ms));
}

}  // namespace
}  // namespace vrk::k8s
