// The manifest of a backup run, kept in step with the copies it puts in
// place: rewritten before and after each namespace's swap and at the run's
// end, so that the file describes what is on disk whenever the run stops.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/backup_manifest.h"
#include "volume/host_tools.h"
#include "volume/listing_summary.h"

namespace vrk::volume {

// Who runs the backup, and when it started.
struct BackupRun {
  RunKind kind = RunKind::full;
  std::string started;  // RFC 3339, UTC
  ClusterOrigin cluster;
};

class ManifestKeeper {
 public:
  // earlier: the backup path's manifest before the run, if any; its entries
  // stay until the run replaces them or, at the end of a full run, drops
  // them.
  ManifestKeeper(std::optional<BackupManifest> earlier, BackupRun run, std::string backupPath,
                 HostTools tools, logger::Logger logger);

  // The bytes of the namespace's copy in the manifest, if it has one.
  std::optional<std::uint64_t> lastBytes(const std::string& phase, const std::string& ns) const;

  // Before a verified copy of the namespace replaces its earlier one: the
  // entry holds both, the earlier as the one that may still be in place.
  Status replacing(const std::string& phase, const std::string& ns, const std::vector<std::string>& claims,
                   const ListingSummary& copy);
  // Once the copy is in place.
  Status replaced(const std::string& phase, const std::string& ns);
  // The namespace had nothing to copy (no claims): its earlier copy is no
  // longer part of the backup, from the run's end on.
  void foundEmpty(const std::string& phase, const std::string& ns);

  // At the successful end: the run's end time; a full run keeps only the
  // copies it made, a project run drops the namespaces it found empty.
  Status finish(const std::string& ended);

 private:
  Status write();

  BackupManifest manifest_;
  std::set<std::pair<std::string, std::string>> copied_;  // (phase, namespace) of this run
  std::set<std::pair<std::string, std::string>> empty_;
  std::string backupPath_;
  HostTools tools_;
  logger::Logger logger_;
};

}  // namespace vrk::volume
