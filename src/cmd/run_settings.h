// The run layer's settings from the two option records.
#pragma once

#include <chrono>

#include "cmd/options.h"
#include "run/run_settings.h"

namespace vrk::cmd {

// The seconds between two progress lines of a long copy: 10, unless
// VRKCTL_PROGRESS_INTERVAL holds a positive whole number.
std::chrono::seconds progressInterval();

run::RunSettings runSettings(const vrkOptions& options, const pvcOptions& pvc);

}  // namespace vrk::cmd
