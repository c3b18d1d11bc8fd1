// A backup once the cluster is reached: the platform phase (unless a project
// is named), the project phase, then the statistics table.
#pragma once

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/run_settings.h"
#include "stats/stats.h"
#include "util/error.h"

namespace vrk::run {

// Returns the first error unchanged and undoes nothing: a failure after
// MongoDB was stopped leaves it at zero replicas. A worker that ends with a
// non-zero code returns an error of kind reported before MongoDB is
// touched, leaving the worker pod and the scratch volume in place.
Status executeBackupRun(const k8s::Client& client, const RunSettings& settings, const logger::Logger& logger,
                        stats::BackupCountByObject& stats);

}  // namespace vrk::run
