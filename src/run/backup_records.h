// What a run records of itself in the backup path, and reads from it: the
// backup's manifest, and which cluster the run is connected to.
#pragma once

#include <memory>
#include <optional>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/run_settings.h"
#include "util/error.h"
#include "volume/backup_manifest.h"
#include "volume/host_tools.h"
#include "volume/manifest_keeper.h"

namespace vrk::run {

// The client's server and context, and the cluster's identity where the
// run may read it (empty otherwise, said at debug level).
volume::ClusterOrigin clusterOrigin(const k8s::Client& client, const logger::Logger& logger);

// The manifest a backup keeps, started now. A project backup keeps the
// other namespaces of the manifest it finds, so one that cannot be read
// ends it; a full backup makes a new one then, and says so. A project
// backup of a path without a manifest writes none (nullptr): one that
// listed that project alone would hide the path's other copies, made
// before manifests, from every restore.
Result<std::shared_ptr<volume::ManifestKeeper>> keepManifest(const k8s::Client& client,
                                                             const RunSettings& settings,
                                                             const volume::HostTools& tools,
                                                             const logger::Logger& logger);

// The manifest a restore follows, nullptr when the backup path has none;
// one that cannot be read is an error. Says in one line which backup it is
// (or that there is no manifest), and in another when the cluster is not
// the one it was made from.
Result<std::shared_ptr<const volume::BackupManifest>> followManifest(const k8s::Client& client,
                                                                     const RunSettings& settings,
                                                                     const logger::Logger& logger);

}  // namespace vrk::run
