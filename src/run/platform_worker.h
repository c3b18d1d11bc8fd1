// The steps around the worker pod that the platform phase of a backup and
// of a restore share, in the common namespace.
#pragma once

#include <string>
#include <string_view>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/run_settings.h"
#include "util/error.h"

namespace vrk::run {

struct PlatformWorker {
  std::string ns;    // the common namespace
  std::string mode;  // the worker's VRK_MODE
  std::string pod;   // prefix + "-" + mode
  // prefix + "-" + backupMode for both runs: a restore finds the dump in
  // the volume a backup of the same name would fill.
  std::string scratchClaim;
};

PlatformWorker platformWorker(const RunSettings& settings, std::string_view mode);

// Deletes the transfer pod and the worker pod an earlier run may have left
// and replaces the scratch volume by an empty one.
Status prepareWorker(const k8s::Client& client, const RunSettings& settings, const PlatformWorker& worker,
                     const logger::Logger& logger);

// Runs the worker to its end; a worker that ends with a non-zero code is an
// error of kind reported and its pod is left in place.
Status runWorker(const k8s::Client& client, const RunSettings& settings, const PlatformWorker& worker,
                 const logger::Logger& logger);

}  // namespace vrk::run
