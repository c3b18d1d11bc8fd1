/*
 * Connects a run with the manifest in its backup path. A backup reads any earlier manifest and
 * hands it, with its own kind, start time and cluster, to a keeper; a restore gets the manifest to
 * follow and logs where it came from. Reading has three outcomes that are handled apart: an error,
 * success without a manifest, and a manifest.
 */
#include "run/backup_records.h"

#include <chrono>

#include "util/utc_time.h"
#include "volume/manifest_file.h"

namespace vrk::run {
namespace {

// A server S with an empty identity gives "S (cluster unknown)".
std::string describeOrigin(const volume::ClusterOrigin& cluster) {
  const std::string identity = cluster.identity.empty() ? "unknown" : cluster.identity;
  return cluster.server + " (cluster " + identity + ")";
}

void announce(const volume::BackupManifest& manifest, const std::string& identity,
              const logger::Logger& logger) {
  // An empty end time marks a backup that started but did not finish.
  if (manifest.ended.empty()) {
    logger->Infof(
        "Restoring the backup that started at %s and did not finish, from %s: the namespaces it did not "
        "reach "
        "hold earlier copies",
        manifest.started, describeOrigin(manifest.cluster));
  } else {
    logger->Infof("Restoring the backup that ended at %s, from %s", manifest.ended,
                  describeOrigin(manifest.cluster));
  }
  // Compared only when both identities are known; otherwise an unreadable one would be reported as
  // a different cluster.
  if (!identity.empty() && !manifest.cluster.identity.empty() && identity != manifest.cluster.identity) {
    logger->Infof("This cluster is not the one backed up: it is cluster %s", identity);
  }
}

}  // namespace

volume::ClusterOrigin clusterOrigin(const k8s::Client& client, const logger::Logger& logger) {
  volume::ClusterOrigin origin{client.Server, client.ContextName, ""};
  // Failing to learn the identity does not stop the run: it stays empty, which describeOrigin and
  // announce take as unknown.
  if (auto identity = client.ClusterIdentity()) {
    origin.identity = *identity;
  } else {
    logger->Debugf("The cluster's identity is unknown: %s", identity.error().message());
  }
  return origin;
}

Result<std::shared_ptr<volume::ManifestKeeper>> keepManifest(const k8s::Client& client,
                                                             const RunSettings& settings,
                                                             const volume::HostTools& tools,
                                                             const logger::Logger& logger) {
  auto earlier = volume::readManifest(settings.backupPath);
  const bool full = settings.project.empty();
  if (!earlier) {
    if (!full) return std::unexpected(earlier.error());
    logger->Infof("%s: this backup writes a new one", earlier.error().message());
    // Replaces the error with a successful "no manifest", so that dereferencing earlier below is
    // valid for a full backup too.
    earlier = std::nullopt;
  }
  if (!full && !*earlier) {
    logger->Infof(
        "The backup path %s holds no manifest: a backup of one project writes none, a full backup does",
        settings.backupPath);
    // A null keeper is a success, not an error; the caller must test it before use.
    return nullptr;
  }
  volume::BackupRun run{.kind = full ? volume::RunKind::full : volume::RunKind::project,
                        .started = utcTime(std::chrono::system_clock::now()),
                        .cluster = clusterOrigin(client, logger)};
  return std::make_shared<volume::ManifestKeeper>(std::move(*earlier), std::move(run), settings.backupPath,
                                                  tools, logger);
}

Result<std::shared_ptr<const volume::BackupManifest>> followManifest(const k8s::Client& client,
                                                                     const RunSettings& settings,
                                                                     const logger::Logger& logger) {
  auto manifest = volume::readManifest(settings.backupPath);
  if (!manifest) return std::unexpected(manifest.error());
  if (!*manifest) {
    logger->Infof(
        "The backup path %s holds no manifest (a copy made by hand, or by an earlier version of the tool): "
        "its "
        "copies are restored as they are",
        settings.backupPath);
    return nullptr;
  }
  // Must come before the move below, which takes the manifest's contents. The cluster is asked for
  // its identity only here, once there is a manifest to compare it with.
  announce(**manifest, clusterOrigin(client, logger).identity, logger);
  return std::make_shared<const volume::BackupManifest>(std::move(**manifest));
}

}  // namespace vrk::run
