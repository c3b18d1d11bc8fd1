// The volume copy of a restore's platform phase: MongoDB stopped, then the
// scratch volume and MongoDB's data volume wiped and refilled from the
// backup path, before the worker reloads the platform from them.
#pragma once

#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/wait_params.h"
#include "util/error.h"
#include "volume/pvc_restore.h"

namespace vrk::run {

// Leaves MongoDB at zero replicas, also on failure; deletes the transfer
// pod only after a successful copy. The caller checks beforehand
// (CheckVrkPvcRestore) that the backup path holds both copies.
Status executeVrkPvcRestore(volume::RestoreInterface& driver, const std::string& ns,
                            const k8s::Client& client, const std::string& scratchClaim,
                            const logger::Logger& logger, WaitParams waits = {});

}  // namespace vrk::run
