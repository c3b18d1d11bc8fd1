// The project phase of a restore: the application claims of one named
// project namespace, or of every project the cluster marks completed,
// refilled from the backup path.
#pragma once

#include <string>
#include <vector>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/pvc_restore.h"

namespace vrk::run {

// An empty project means every completed project of the cluster, in its
// list order; one whose copy the backup path lacks is skipped untouched.
// A named project without a copy is an error before anything is deleted.
// The first failure ends the phase; the transfer pod is deleted after each
// successful copy.
// Whether the copy of each project that executeProjectPvcRestore will
// handle can be read (a missing copy is not an error here): checked before
// the platform phase changes anything.
// projects: the named project, or with an empty project the completed
// projects as the run listed them before its first change.
Status checkProjectPvcRestore(volume::RestoreInterface& driver, const std::vector<std::string>& projects);

Status executeProjectPvcRestore(volume::RestoreInterface& driver, const std::string& project,
                                const std::vector<std::string>& projects, const k8s::Client& client,
                                const logger::Logger& logger);

}  // namespace vrk::run
