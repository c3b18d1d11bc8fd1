// Client-side limit on the rate of requests to the API server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vrk::k8s {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Blocks until the next request may be sent.
  virtual void accept() = 0;
};

// A token bucket that starts full: burst requests pass at once, then qps per
// second on average.
std::shared_ptr<RateLimiter> newTokenBucketRateLimiter(float qps, int burst);

namespace detail {
// The time source of a token bucket, replaced in tests.
struct RateLimiterClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};
std::shared_ptr<RateLimiter> newTokenBucketRateLimiter(float qps, int burst, RateLimiterClock clock);
}  // namespace detail

}  // namespace vrk::k8s
