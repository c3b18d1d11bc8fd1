// Running a copy pipeline with its log lines.
#pragma once

#include "host/command_runner.h"
#include "logger/vrk_logger.h"
#include "util/error.h"

namespace vrk::volume {

// Logs the equivalent shell line at debug level, runs the pipeline through
// runner and, when every command succeeded, logs that at info level. The
// runner's error is returned unchanged.
Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger, host::CommandRunner& runner);

}  // namespace vrk::volume
