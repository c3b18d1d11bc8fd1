// A restore once the cluster is reached: the platform phase (unless a
// project is named), the project phase, then the statistics table.
#pragma once

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/run_settings.h"
#include "stats/stats.h"
#include "util/error.h"

namespace vrk::run {

// Returns the first error unchanged and undoes nothing. The platform phase
// checks that the backup path holds its copies before MongoDB is stopped,
// refills the volumes, then runs the worker; a worker that ends with a
// non-zero code returns an error of kind reported, leaving the worker pod,
// the scratch volume and a stopped MongoDB in place. MongoDB is never
// scaled up again.
Status executeRestoreRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                         stats::BackupCountByObject& stats);

}  // namespace vrk::run
