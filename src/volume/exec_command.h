// Running a copy pipeline with its log lines.
#pragma once

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/command_runner.h"

namespace vrk::volume {

// Logs the equivalent shell line at debug level, runs the pipeline through
// runner and, when every command succeeded, logs that at info level. The
// runner's error is returned unchanged.
Status execCommand(const Pipeline& pipeline, const logger::Logger& logger, CommandRunner& runner);

}  // namespace vrk::volume
