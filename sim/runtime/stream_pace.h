// Holds a stream to a rate: a token bucket that starts empty, fills at the
// rate and keeps at most a tenth of a second's worth, so a stream that has
// waited does not rush afterwards. The caller passes the time, so the pace
// can be followed on a clock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kubesim {

class StreamPace {
 public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSecond is above 0.
  StreamPace(std::uint64_t bytesPerSecond, Clock::time_point start);

  // How many bytes may pass at now: none until a slice (a fiftieth of a
  // second's worth, at least a byte) has come in, so a stream moves in
  // slices and its reader is not woken for every few bytes.
  std::size_t allowance(Clock::time_point now);
  // Counts bytes that passed; they come out of the last allowance.
  void spend(std::size_t bytes);
  // How long after now the next slice has come in; zero when the allowance
  // is not 0.
  std::chrono::milliseconds wait(Clock::time_point now);

 private:
  void refill(Clock::time_point now);

  double rate_;      // bytes per second
  double capacity_;  // the most the bucket holds
  double slice_;
  double tokens_ = 0;
  Clock::time_point last_;
};

}  // namespace kubesim
