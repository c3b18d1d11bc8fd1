// The project phase of a backup: the application claims of one named
// project namespace, or of every completed project, copied into the backup
// path.
#pragma once

#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/pvc_backup.h"

namespace vrk::run {

// An empty project means every completed project, in the cluster's list
// order; the first failure ends the phase and later projects stay
// untouched. The transfer pod is deleted after each successful copy.
Status executeProjectPvcBackup(volume::BackupInterface& driver, const std::string& project,
                               const k8s::Client& client, const logger::Logger& logger);

}  // namespace vrk::run
