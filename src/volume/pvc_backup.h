// The backup driver: copies claims from the cluster into the local backup
// path through the transfer pod, one phase ("vrk" or "projects-pvc") per
// driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "k8s/client.h"
#include "stats/stats.h"
#include "util/error.h"
#include "volume/host_tools.h"
#include "volume/manifest_keeper.h"
#include "volume/transfer_pod.h"

namespace vrk::volume {

class BackupInterface {
 public:
  virtual ~BackupInterface() = default;
  // Copies the application claims of a project namespace; refuses a
  // namespace that is not a project.
  virtual Status RunProjectPvcBackup(const std::string& ns) = 0;
  // Copies the given claims of the common namespace.
  virtual Status RunVrkPvcBackup(const std::string& ns, const std::vector<std::string>& claims) = 0;
};

// What a run shares with its backup drivers: the manifest they keep in
// step with their copies (none: no manifest is written) and how often a
// long copy says how far it got.
struct BackupRecords {
  std::shared_ptr<ManifestKeeper> manifest;
  std::chrono::seconds progressInterval{10};
};

// Each successful run leaves the transfer pod running; the callers delete
// it. The namespace's local directory then holds exactly this copy; after a
// failure it holds the earlier one, untouched.
class PvcBackup final : public BackupInterface {
 public:
  PvcBackup(transferPod pod, HostTools tools, BackupRecords records = {})
      : transferPod_(std::move(pod)), tools_(std::move(tools)), records_(std::move(records)) {}

  Status RunProjectPvcBackup(const std::string& ns) override;
  Status RunVrkPvcBackup(const std::string& ns, const std::vector<std::string>& claims) override;

  // Copies the mounted paths of the claims into the namespace's local
  // directory.
  Status backupCommand(const std::string& ns, const std::vector<std::string>& claims,
                       const std::vector<std::string>& mountPaths);

 private:
  transferPod transferPod_;
  HostTools tools_;
  BackupRecords records_;
};

// A driver with its own logger, at the level in force now; fails only when
// the logger cannot be built.
Result<std::unique_ptr<BackupInterface>> NewPvcBackup(const k8s::Client& client,
                                                      const std::string& transferPodName,
                                                      const std::string& backupPath,
                                                      const std::string& subPath, std::int64_t waitingMaxTry,
                                                      std::int64_t waitingDelay,
                                                      stats::BackupCountByObject& stats);

// NewPvcBackup running the host's programs with tools, keeping records.
Result<std::unique_ptr<BackupInterface>> newPvcBackup(
    const k8s::Client& client, const std::string& transferPodName, const std::string& backupPath,
    const std::string& subPath, std::int64_t waitingMaxTry, std::int64_t waitingDelay,
    stats::BackupCountByObject& stats, HostTools tools, BackupRecords records = {});

}  // namespace vrk::volume
