// Running a copy pipeline with its log lines.
#pragma once

#include "host/command_runner.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_progress.h"

namespace vrk::volume {

// Logs the equivalent shell line at debug level, runs the pipeline through
// runner and, when every command succeeded, logs that at info level. The
// runner's error is returned unchanged.
Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger, host::CommandRunner& runner);

// One of the host's file commands, logged at debug level as execCommand
// logs a copy, and run through runner.
Status runStep(const host::Argv& argv, host::CommandRunner& runner, const logger::Logger& logger);

// execCommand with the bytes between the pipeline's first two commands
// counted for progress, when there is one; its last line comes before the
// line of success. The commands' standard error is read for the attributes
// tar could not carry (LostAttributes): the first one fails the copy, the
// exit statuses being all 0.
Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger, host::CommandRunner& runner,
                   CopyProgress* progress);

}  // namespace vrk::volume
