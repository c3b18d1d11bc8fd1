#pragma once

#include "logger/vrk_logger.h"
#include "util/error.h"

namespace vrk::cmd {

// The run's logger. With debugMode it first lowers the process-wide
// LogLevel to debug, so that this logger and every one built after it
// writes debug entries; loggers built earlier keep their level.
Result<logger::Logger> getLogger(bool debugMode);

}  // namespace vrk::cmd
