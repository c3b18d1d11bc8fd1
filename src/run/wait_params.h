// The bound of the run's waits. Every wait of a run uses the build-time
// values; tests pass shorter pauses.
#pragma once

#include <cstdint>

#include "cmd/constants.h"

namespace vrk::run {

struct WaitParams {
  std::int64_t maxTry = cmd::waitingMaxTry;
  std::int64_t delay = cmd::waitingDelay;  // seconds
};

}  // namespace vrk::run
