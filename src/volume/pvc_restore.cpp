/*
 * Refills claims from the local backup path in two stages: the copy is found, listed and checked
 * on the host, and only then does a transfer pod start with a wipe and take the data in. Both
 * phases go through lookUpCopy and end in restoreCommand. The project phase narrows its claims to
 * those the copy can refill, while the platform phase insists on both of its claims.
 * CheckVrkPvcRestore leaves its listing in platformCopy_, which RunVrkPvcRestore uses, running the
 * check itself when there is none.
 */
#include "volume/pvc_restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/interrupt_guard.h"
#include "util/errno_text.h"
#include "volume/copy_progress.h"
#include "volume/copy_verification.h"
#include "volume/cross_claim_links.h"
#include "volume/project_claims.h"
#include "volume/pvc_names.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// Whether the copy folder is there: nullopt when it is absent, an error
// when it cannot be told (a permission, a file in its place, an unreadable
// share): such a copy is not taken for a missing one.
Result<bool> folderExists(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links: a link to a directory counts as a folder, and a dangling link
  // gives ENOENT and counts as absent.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    return fail("cannot read the copy " + path + ": not a directory");
  }
  // ENOENT alone means absent. Any other errno, such as EACCES, becomes an error, so that the
  // caller neither skips the namespace nor falls back to an older copy because of it.
  if (errno == ENOENT) return false;
  return fail("cannot read the copy " + path + ": " + errnoText(errno));
}

// The folder that holds the namespace's copy: its local directory, or the
// earlier copy a backup moved aside when it was cut off between its two
// renames; nullopt when there is neither.
Result<std::optional<std::string>> copyFolder(const std::string& localDir) {
  // The local directory wins whenever it exists, since a copy still aside next to it is a
  // leftover. An error on it ends the search instead of falling through to the earlier copy.
  auto exists = folderExists(localDir);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return localDir;
  const std::string previous = previousDirectory(localDir);
  auto aside = folderExists(previous);
  if (!aside) return std::unexpected(aside.error());
  if (!*aside) return std::nullopt;
  return previous;
}

// What differs between a copy as listed now and as the manifest has it.
std::string describeChange(const ListingSummary& listed, const CopyFigures& made) {
  // The rendered texts are compared, not the figures, so that the message cannot give the same
  // text for "now" and for "when the backup made it".
  const std::string now = describeSummary(listed);
  const std::string then = describeCounts(made.entries, made.bytes);
  if (now != then) return now + " now, " + then + " when the backup made it";
  return now + " as when the backup made it, but entries were changed, renamed or replaced since";
}

// Whether any of the entry's digests was made by an earlier version, of
// whole-second times.
bool coversWholeSeconds(const NamespaceCopy& entry) {
  // The earlier figures count too, because checkAgainst asks the listing for a summary at the
  // precision of each. With a current copy of finer times and one earlier copy of whole seconds,
  // the answer is still true.
  if (entry.copy.times == TimePrecision::seconds) return true;
  return std::ranges::any_of(
      entry.previous, [](const CopyFigures& earlier) { return earlier.times == TimePrecision::seconds; });
}

// Whether the copy listed is the one the manifest describes, or the one it
// replaced while the backup that made it could still have been cut off.
Status checkAgainst(const NamespaceCopy& entry, const LocalCopy& local, const std::string& ns,
                    const logger::Logger& logger, bool say) {
  // Figures are compared with the listing summarised at their own time precision, since the
  // manifest may hold entries of different precisions.
  if (entry.copy.matches(local.summaryAt(entry.copy.times))) return {};
  for (const CopyFigures& earlier : entry.previous) {
    // One matching earlier copy is enough. Whether it is logged depends on say, but the result
    // does not.
    if (!earlier.matches(local.summaryAt(earlier.times))) continue;
    if (say) {
      logger->Infof("The copy of %s is the one from %s, which the backup of %s was replacing when it stopped",
                    ns, earlier.copiedAt, entry.copy.copiedAt);
    }
    return {};
  }
  return fail("cannot restore " + ns + ": its copy in " + local.folder +
              " is not the one the backup made: " + describeChange(local.summary, entry.copy));
}

}  // namespace

// There are three outcomes: an error when the copy cannot be read or differs from the manifest, a
// Lookup without a copy and with the reason in whyNone, or a Lookup with a listed copy. The caller
// decides whether a missing copy is a failure.
Result<PvcRestore::Lookup> PvcRestore::lookUpCopy(const std::string& ns, Say say,
                                                  const std::optional<std::set<std::string>>& claims) const {
  const auto& logger = transferPod_.logger;
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  auto folder = copyFolder(localDir);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return Lookup{std::nullopt, localDir + " is not a directory", false};
  // Stays null when the run has no manifest. The copy is then accepted on its folder and listing
  // alone, and no comparison is made below.
  const NamespaceCopy* entry = nullptr;
  if (records_.manifest) {
    entry = records_.manifest->find(transferPod_.subPath, ns);
    if (entry == nullptr) {
      // Setting unlisted lets CheckVrkPvcRestore tell this case from an absent folder and report
      // this reason.
      return Lookup{std::nullopt,
                    "the backup's manifest does not list it: " + **folder + " is left from an earlier backup",
                    true};
    }
  }
  if (say == Say::yes && **folder != localDir) {
    logger->Infof("No folder %s: restoring %s, the copy that a backup cut off while replacing it left aside",
                  localDir, **folder);
  }
  // The claims narrow only what is restored. The roots still name the copy's other claims, which
  // sayWhatIsLeftOut needs.
  auto listed = listLocalCopy(**folder, podDirectory(transferPod_.subPath, ns), tools_.host, *tools_.runner,
                              logger, claims, entry != nullptr && coversWholeSeconds(*entry));
  if (!listed) return std::unexpected(listed.error());
  if (entry != nullptr) {
    if (auto same = checkAgainst(*entry, *listed, ns, logger, say == Say::yes); !same)
      return std::unexpected(same.error());
  }
  return Lookup{std::move(*listed), "", false};
}

// Relies on CheckProjectPvcRestore having passed: the refusal of links across claims and the
// content check are not repeated here. With claims a, b and c and a copy of a, b and d, a and b
// are wiped and refilled, c keeps its content and d is only logged.
Status PvcRestore::RunProjectPvcRestore(const std::string& ns, MissingCopy ifMissing) {
  const auto& client = transferPod_.k8sClient;
  const auto& logger = transferPod_.logger;
  auto claims = listProjectClaims(client, ns);
  if (!claims) return std::unexpected(claims.error());
  // A namespace without claims succeeds with a count of none, whatever ifMissing says, and its
  // copy is not even looked for.
  if (claims->empty()) {
    countProjectClaims(transferPod_, ns, {}, stats::ObjectType(stats::ObjectType::PVCsToRestore), "restore");
    return {};
  }
  // Only a claim with a copy to refill it is wiped: the copy is listed and
  // checked before anything is deleted, so that one that cannot be read,
  // or is not the backup's, fails here, and a claim it lacks is left alone.
  const auto names = listPVCNames(*claims);
  auto found = lookUpCopy(ns, Say::yes, std::set<std::string>(names.begin(), names.end()));
  if (!found) return std::unexpected(found.error());
  // A folder that holds none of the present claims is handled like a missing copy. lookUpCopy
  // gives no reason in that case, so it is filled in here for the messages below.
  if (found->copy && found->copy->restored.empty())
    found->whyNone = "none of its PVCs " + joinNames(names) + " has a copy in " + found->copy->folder;
  if (!found->copy || found->copy->restored.empty()) {
    if (ifMissing == MissingCopy::fail) {
      return fail("cannot restore " + ns + ": the backup path holds no copy of it (" + found->whyNone + ")");
    }
    logger->Infof("No copy of %s in the backup path (%s): its PVCs are left as they are", ns, found->whyNone);
    return {};
  }
  const LocalCopy& local = *found->copy;
  sayWhatIsLeftOut(ns, names, local);
  std::vector<k8s::PersistentVolumeClaim> restored;
  // The listing knows claims by their path in the pod, so a claim data under mnt/projects-pvc/shop
  // is looked up as mnt/projects-pvc/shop/data.
  for (const auto& claim : *claims) {
    if (local.restores(joinPath({local.podDir, claim.metadata.name}))) restored.push_back(claim);
  }
  const auto refilled = countProjectClaims(transferPod_, ns, restored,
                                           stats::ObjectType(stats::ObjectType::PVCsToRestore), "restore");
  // Deletion starts here. A failure from this point on can leave claims already emptied, which is
  // why the lookup comes first. The mount paths are not needed, as restoreCommand takes its paths
  // from the listing.
  auto paths = transferPod_.cleanAppsAndStartTransferPod(ns, refilled, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  logger->Infof("Execute remote command to the Transfer pod");
  return restoreCommand(ns, local);
}

void PvcRestore::sayWhatIsLeftOut(const std::string& ns, const std::vector<std::string>& claims,
                                  const LocalCopy& local) const {
  const auto& logger = transferPod_.logger;
  for (const std::string& claim : claims) {
    if (!local.restores(joinPath({local.podDir, claim})))
      logger->Infof("PVC %s of %s has no copy in %s: it is left as it is", claim, ns, local.folder);
  }
  for (const std::string& root : local.roots) {
    if (std::ranges::find(local.restored, root) == local.restored.end())
      logger->Infof("The copy of %s holds %s, which is not a PVC of %s now: it is not restored", ns,
                    joinPath({local.folder, claimOf(root, local.podDir)}), ns);
  }
}

// Checks the whole copy, not just the present claims, and logs nothing about the lookup because
// the run does its own later. A namespace without a copy passes: ifMissing settles that case
// during the run.
Status PvcRestore::CheckProjectPvcRestore(const std::string& ns) const {
  auto found = lookUpCopy(ns, Say::no);
  if (!found) return std::unexpected(found.error());
  if (!found->copy) return {};
  if (auto linked =
          refuseLinksAcrossClaims(ns, *found->copy, tools_.host, *tools_.runner, transferPod_.logger);
      !linked)
    return linked;
  return checkLocalContent(ns, *found->copy, tools_.host, *tools_.runner, transferPod_.logger);
}

Status PvcRestore::CheckVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) {
  const std::string localDir = localDirectory(transferPod_.backupPath, transferPod_.subPath, ns);
  const std::string podDir = podDirectory(transferPod_.subPath, ns);
  auto found = lookUpCopy(ns, Say::yes, std::set<std::string>{scratchClaim, std::string(mongodbPvcName)});
  if (!found) return std::unexpected(found.error());
  // Needs its own message: the claims' folders may well exist here, so saying that they are not
  // directories would mislead.
  if (found->unlisted)
    return fail("cannot restore " + ns + ": the backup path holds no copy of it (" + found->whyNone + ")");
  // Both claims must be among the restored ones. A lookup without a copy fails on the first, so
  // past this loop found->copy holds a value.
  for (const std::string& claim : {scratchClaim, std::string(mongodbPvcName)}) {
    const bool copied =
        found->copy && std::ranges::count(found->copy->restored, joinPath({podDir, claim})) > 0;
    if (!copied) {
      return fail("cannot restore " + ns + ": the backup path holds no copy of PVC " + claim + " (" +
                  joinPath({localDir, claim}) + " is not a directory)");
    }
  }
  if (auto linked =
          refuseLinksAcrossClaims(ns, *found->copy, tools_.host, *tools_.runner, transferPod_.logger);
      !linked)
    return linked;
  if (auto same = checkLocalContent(ns, *found->copy, tools_.host, *tools_.runner, transferPod_.logger);
      !same)
    return same;
  // Kept only after each check has passed. The listing is not tied to the arguments, so
  // RunVrkPvcRestore must be called with the same namespace and scratch claim.
  platformCopy_ = std::move(found->copy);
  return {};
}

Status PvcRestore::RunVrkPvcRestore(const std::string& ns, const std::string& scratchClaim) {
  if (!platformCopy_) {
    if (auto present = CheckVrkPvcRestore(ns, scratchClaim); !present) return present;
  }
  transferPod_.logger->Infof("[VRK] Start pod Transfer with PVC of VRK");
  const std::vector<std::string> claims = {scratchClaim, std::string(mongodbPvcName)};
  // Unlike the project phase, this deletes no deployments or pods first: whatever uses these
  // claims has to be stopped by the caller.
  auto paths = transferPod_.startTransferPod(ns, claims, Wipe::yes);
  if (!paths) return std::unexpected(paths.error());
  transferPod_.logger->Infof("[VRK] Execute remote command to the Transfer pod");
  return restoreCommand(ns, *platformCopy_);
}

// The transfer pod must already run with the restored claims mounted.
Status PvcRestore::restoreCommand(const std::string& ns, const LocalCopy& local) {
  // A hang-up or an interrupt between the copy's steps fails the step it
  // falls in, or the next one, instead of ending the tool.
  host::InterruptGuard guard;
  // The pipeline takes bare claim names, because the host folder may be the copy moved aside while
  // the pod directory stays the same.
  std::vector<std::string> claims;
  for (const std::string& root : local.restored) claims.emplace_back(claimOf(root, local.podDir));
  const auto copy =
      restorePipeline(tools_.host, local.folder, claims, ns, transferPod_.transferPodName, local.podDir);
  const CopiedTrees trees{ns, transferPod_.transferPodName, local.restored, ""};
  // The total covers the restored claims only, so that progress can reach its end when part of the
  // copy is left out. It comes from the listing, hence not an estimate.
  CopyProgress progress(transferPod_.logger, ns,
                        CopySize{.bytes = local.restoredSummary.bytes(), .estimated = false},
                        records_.progressInterval);
  if (auto done =
          restoreVerified(copy, trees, local, tools_.host, *tools_.runner, transferPod_.logger, &progress);
      !done)
    return done;
  // Catches an interrupt that no later step was left to report, so that it does not pass for a
  // success.
  return guard.check();
}

// Passes no records, so drivers built this way have no manifest to check copies against and report
// progress every 10 seconds.
Result<std::unique_ptr<RestoreInterface>> NewPvcRestore(const k8s::Client& client,
                                                        const std::string& transferPodName,
                                                        const std::string& backupPath,
                                                        const std::string& subPath,
                                                        std::int64_t waitingMaxTry, std::int64_t waitingDelay,
                                                        stats::BackupCountByObject& stats) {
  return newPvcRestore(client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats,
                       hostToolsFor(client));
}

// Building the logger is the one step whose error is returned. It comes first because the transfer
// pod settings hold it.
Result<std::unique_ptr<RestoreInterface>> newPvcRestore(
    const k8s::Client& client, const std::string& transferPodName, const std::string& backupPath,
    const std::string& subPath, std::int64_t waitingMaxTry, std::int64_t waitingDelay,
    stats::BackupCountByObject& stats, HostTools tools, RestoreRecords records) {
  auto logger = logger::New();
  if (!logger) return std::unexpected(logger.error());
  transferPod pod{*logger, client, transferPodName, backupPath, subPath, waitingMaxTry, waitingDelay, stats};
  return std::make_unique<PvcRestore>(std::move(pod), std::move(tools), std::move(records));
}

}  // namespace vrk::volume
