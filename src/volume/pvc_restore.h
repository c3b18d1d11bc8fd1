// The restore driver: empties claims and refills them from the local
// backup path through the transfer pod, one phase ("vrk" or
// "projects-pvc") per driver. A claim is wiped only when the backup path
// holds a copy to refill it from; the others are left as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "k8s/client.h"
#include "stats/stats.h"
#include "util/error.h"
#include "volume/backup_manifest.h"
#include "volume/copy_verification.h"
#include "volume/host_tools.h"
#include "volume/transfer_pod.h"

namespace vrk::volume {

// MongoDB's data claim, which a platform restore mounts and refills beside
// the scratch claim whatever the caller names.
inline constexpr std::string_view mongodbPvcName = "dravix-common-mongodb";

// What a project restore does when the namespace has claims but the backup
// path holds no copy of it.
enum class MissingCopy {
  fail,  // an error, before anything is deleted (a namespace the operator named)
  skip,  // an info line, nothing touched, nothing counted (the all-projects loop)
};

class RestoreInterface {
 public:
  virtual ~RestoreInterface() = default;
  // Refills the application claims of a project namespace that have a copy
  // in its local directory, and leaves the others alone; refuses a
  // namespace that is not a project. A run checks the copy first
  // (CheckProjectPvcRestore), which refuses what cannot be put back.
  virtual Status RunProjectPvcRestore(const std::string& ns, MissingCopy ifMissing) = 0;
  // Whether the namespace's copy, if the backup path holds one, can be
  // read and put back (no file shared by two claims' copies): an error
  // naming it otherwise. Runs before anything is stopped or deleted, for
  // every project a restore will handle.
  virtual Status CheckProjectPvcRestore(const std::string& ns) const = 0;
  // Refills the scratch claim and MongoDB's claim of the common namespace.
  virtual Status RunVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) = 0;
  // Whether RunVrkPvcRestore has a copy of both claims to restore: an error
  // naming what is missing or cannot be read otherwise. Runs before MongoDB
  // is stopped; the copy's listing is kept for RunVrkPvcRestore.
  virtual Status CheckVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) = 0;
};

// What a run shares with its restore drivers: the backup's manifest, when
// the backup path has one (only the copies it lists are restored, and only
// as it describes them), and how often a long copy says how far it got.
struct RestoreRecords {
  std::shared_ptr<const BackupManifest> manifest;
  std::chrono::seconds progressInterval{10};
};

class PvcRestore final : public RestoreInterface {
 public:
  PvcRestore(transferPod pod, HostTools tools, RestoreRecords records = {})
      : transferPod_(std::move(pod)), tools_(std::move(tools)), records_(std::move(records)) {}

  Status RunProjectPvcRestore(const std::string& ns, MissingCopy ifMissing) override;
  Status RunVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) override;
  Status CheckProjectPvcRestore(const std::string& ns) const override;
  Status CheckVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) override;

  // Copies the local copy's content into its pod directory.
  Status restoreCommand(const std::string& ns, const LocalCopy& local);

 private:
  // The namespace's copy, listed and checked against the manifest; none,
  // with the reason, when the backup holds none to restore.
  struct Lookup {
    std::optional<LocalCopy> copy;
    std::string whyNone;
    bool unlisted = false;  // there is a folder, but the manifest does not list it
  };
  enum class Say { yes, no };  // whether to log what the lookup found
  // The restored part of the copy is the claims named, or all without them.
  Result<Lookup> lookUpCopy(const std::string& ns, Say say,
                            const std::optional<std::set<std::string>>& claims = std::nullopt) const;
  // The info lines for the claims without a copy, which are left as they
  // are, and for the copies without a claim, which go nowhere.
  void sayWhatIsLeftOut(const std::string& ns, const std::vector<std::string>& claims,
                        const LocalCopy& local) const;

  transferPod transferPod_;
  HostTools tools_;
  RestoreRecords records_;
  std::optional<LocalCopy> platformCopy_;  // listed by CheckVrkPvcRestore
};

Result<std::unique_ptr<RestoreInterface>> NewPvcRestore(const k8s::Client& client,
                                                        const std::string& transferPodName,
                                                        const std::string& backupPath,
                                                        const std::string& subPath,
                                                        std::int64_t waitingMaxTry, std::int64_t waitingDelay,
                                                        stats::BackupCountByObject& stats);

// NewPvcRestore running the host's programs with tools.
Result<std::unique_ptr<RestoreInterface>> newPvcRestore(
    const k8s::Client& client, const std::string& transferPodName, const std::string& backupPath,
    const std::string& subPath, std::int64_t waitingMaxTry, std::int64_t waitingDelay,
    stats::BackupCountByObject& stats, HostTools tools, RestoreRecords records = {});

}  // namespace vrk::volume
