#include "transport/rate_limiter.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace vrk::k8s {
namespace {

using Clock = std::chrono::steady_clock;

class TokenBucket : public RateLimiter {
 public:
  TokenBucket(float qps, int burst, detail::RateLimiterClock clock)
      : qps_(qps), burst_(burst), tokens_(burst), clock_(std::move(clock)), last_(clock_.now()) {}

  // Each caller takes a token at once, going into debt when the bucket is
  // empty, and then sleeps until the debt would have been paid back: callers
  // are served in order and none waits longer than its place in line needs.
  void accept() override {
    Clock::duration wait{};
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = clock_.now();
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      last_ = now;
      tokens_ = std::min<double>(burst_, tokens_ + elapsed * qps_);
      tokens_ -= 1;
      if (tokens_ < 0) {
        wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-tokens_ / qps_));
      }
    }
    if (wait > Clock::duration::zero()) clock_.sleep(wait);
  }

 private:
  const double qps_;
  const int burst_;
  double tokens_;
  detail::RateLimiterClock clock_;
  Clock::time_point last_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<RateLimiter> newTokenBucketRateLimiter(float qps, int burst) {
  return detail::newTokenBucketRateLimiter(
      qps, burst, {[] { return Clock::now(); }, [](Clock::duration d) { std::this_thread::sleep_for(d); }});
}

namespace detail {
std::shared_ptr<RateLimiter> newTokenBucketRateLimiter(float qps, int burst, RateLimiterClock clock) {
  return std::make_shared<TokenBucket>(qps, burst, std::move(clock));
}
}  // namespace detail

}  // namespace vrk::k8s
