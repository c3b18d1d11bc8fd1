// The project phase of a backup: the application claims of one named
// project namespace, or of every completed project, copied into the backup
// path.
#pragma once

#include <string>
#include <vector>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/pvc_backup.h"

namespace vrk::run {

// Backs up the projects in their order: the named project, or with an
// empty project every completed project as the run listed them before its
// first change. The first failure ends the phase and later projects stay
// untouched. The transfer pod is deleted after each successful copy.
Status executeProjectPvcBackup(volume::BackupInterface& driver, const std::string& project,
                               const std::vector<std::string>& projects, const k8s::Client& client,
                               const logger::Logger& logger);

}  // namespace vrk::run
