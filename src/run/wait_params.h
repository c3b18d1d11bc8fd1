// The bound of the run's waits. Every wait of a run uses the build-time
// values; tests pass shorter pauses.
#pragma once

#include <cstdint>

#include "run/constants.h"

namespace vrk::run {

struct WaitParams {
  std::int64_t maxTry = waitingMaxTry;
  std::int64_t delay = waitingDelay;  // seconds
};

}  // namespace vrk::run
