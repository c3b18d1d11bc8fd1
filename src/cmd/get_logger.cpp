/*
 * Sets the shared log level, if asked, before building a logger; a false debugMode does not undo
 * an earlier debug setting.
 */
#include "cmd/get_logger.h"

namespace vrk::cmd {

Result<logger::Logger> getLogger(bool debugMode) {
  if (debugMode) logger::LogLevel = logger::Level::debug;
  return logger::New();
}

}  // namespace vrk::cmd
