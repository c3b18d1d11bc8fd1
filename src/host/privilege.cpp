/*
 * Decides whether commands need sudo and prefixes them accordingly.
 */
#include "host/privilege.h"

#include <unistd.h>

namespace vrk::host {

Elevation elevationOfThisProcess() {
  return ::geteuid() == 0 ? Elevation::none : Elevation::sudo;
}

Argv elevated(Elevation elevation, Argv argv) {
  // {"id"} becomes {"sudo", "-n", "id"}; the caller's own vector is unchanged.
  if (elevation == Elevation::sudo) argv.insert(argv.begin(), {"sudo", "-n"});
  return argv;
}

}  // namespace vrk::host
