// The volume copy of a backup's platform phase: MongoDB stopped, then the
// scratch volume and MongoDB's data volume copied into the backup path.
#pragma once

#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/wait_params.h"
#include "util/error.h"
#include "volume/pvc_backup.h"

namespace vrk::run {

// Leaves MongoDB at zero replicas, also on failure; deletes the transfer
// pod only after a successful copy.
Status executeVrkPvcBackup(volume::BackupInterface& driver, const std::string& ns, const k8s::Client& client,
                           const std::string& scratchClaim, const logger::Logger& logger,
                           WaitParams waits = {});

}  // namespace vrk::run
