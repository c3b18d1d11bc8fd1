/*
 * Turns elapsed time into bytes that may pass. Asking for the allowance or the wait first credits
 * the time gone by, while spending only takes tokens off, so a caller asks, sends and then spends.
 */
#include "kubesim/runtime/stream_pace.h"

#include <algorithm>
#include <cmath>

namespace kubesim {

StreamPace::StreamPace(std::uint64_t bytesPerSecond, Clock::time_point start)
    : rate_(static_cast<double>(bytesPerSecond)),
      capacity_(std::max(rate_ / 10, 1.0)),
      slice_(std::max(rate_ / 50, 1.0)),
      last_(start) {}

void StreamPace::refill(Clock::time_point now) {
  if (now <= last_) return;
  const std::chrono::duration<double> elapsed = now - last_;
  tokens_ = std::min(capacity_, tokens_ + rate_ * elapsed.count());
  last_ = now;
}

std::size_t StreamPace::allowance(Clock::time_point now) {
  refill(now);
  return tokens_ >= slice_ ? static_cast<std::size_t>(tokens_) : 0;
}

void StreamPace::spend(std::size_t bytes) {
  tokens_ = std::max(0.0, tokens_ - static_cast<double>(bytes));
}

std::chrono::milliseconds StreamPace::wait(Clock::time_point now) {
  refill(now);
  if (tokens_ >= slice_) return std::chrono::milliseconds(0);
  // Rounded up so the slice is in when the wait ends: at 1000 bytes per second a slice is 20, so 5
  // tokens give 15 ms.
  const double ms = std::ceil((slice_ - tokens_) / rate_ * 1000);
  return std::chrono::milliseconds(std::max(1LL, static_cast<long long>(ms)));
}

}  // namespace kubesim
