#include "volume/copy_verification.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "volume/exec_command.h"
#include "volume/listing_difference.h"
#include "volume/listing_reader.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// The side's command and how its names become the names both sides share;
// no command when there is nothing to list.
struct Lister {
  Argv command;
  PathRename rename;
  // Entries the command lists that are not part of the copy.
  std::set<std::string, std::less<>> besides;
};

// Streams one side's listing into visit.
Status listEntries(const Lister& lister, CommandRunner& runner,
                   const std::function<Status(const TreeEntry&)>& visit, HeldCommand* held = nullptr,
                   std::function<void()> onRestart = {}) {
  if (lister.command.empty() && !held) return {};  // nothing to list
  const auto copied = [&](const TreeEntry& entry) -> Status {
    if (lister.besides.contains(entry.path)) return {};
    return visit(entry);
  };
  ListingReader reader(lister.besides.empty() ? visit : copied, lister.rename, std::move(onRestart));
  const Status streamed = held ? held->release(reader) : runner.stream(lister.command, reader);
  if (!streamed) return streamed;
  return reader.finish();
}

Result<ListingSummary> summarise(const Lister& lister, CommandRunner& runner, HeldCommand* held,
                                 const std::string& what) {
  ListingSummary summary;
  const auto add = [&](const TreeEntry& entry) -> Status {
    summary.add(entry);
    return {};
  };
  const Status listed = listEntries(lister, runner, add, held, [&] { summary = ListingSummary(); });
  if (!listed) return fail("listing of " + what + ": " + listed.error().message());
  return summary;
}

EntrySource entriesOf(const Lister& lister, CommandRunner& runner) {
  return [&lister, &runner](const std::function<Status(const TreeEntry&)>& visit) {
    return listEntries(lister, runner, visit);
  };
}

// The pod's listing of the roots; the pod names them as both sides do.
Lister podLister(const CopyHost& host, const CopiedTrees& trees) {
  return {podListingCommand(host, trees.ns, trees.pod, trees.roots), {}, {}};
}

// The host's listing of everything that the copy put under base, named as
// in the pod: base itself and the roots' parents, which tar made on its
// way, are not part of the copy, but anything else the archive held is,
// and shows as entries the pod does not have. A root the copy lost shows
// as entries missing on this side.
Lister hostLister(const CopyHost& host, const std::string& base, const std::vector<std::string>& roots) {
  const std::string absoluteBase = absolutePath(base);
  Lister lister{hostListingCommand(host, {absoluteBase}), {absoluteBase, ""}, {""}};
  for (const std::string& root : roots) {
    for (auto parent = std::filesystem::path(root).parent_path(); !parent.empty();
         parent = parent.parent_path())
      lister.besides.insert(parent.string());
  }
  return lister;
}

// The host's listing of a namespace's local copy, named as in the pod.
Lister localLister(const LocalCopy& local, const CopyHost& host) {
  const std::string absolute = absolutePath(local.folder);
  return {hostListingCommand(host, {absolute}), {absolute, local.podDir}, {}};
}

// visit for the entries of the local copy's restored part: the folder
// itself is not copied, its content lands in the pod's directory, and only
// the copies of the claims restored go.
std::function<Status(const TreeEntry&)> restoredPart(const LocalCopy& local,
                                                     std::function<Status(const TreeEntry&)> visit) {
  return [&local, visit = std::move(visit)](const TreeEntry& entry) -> Status {
    if (!local.restores(entry.path)) return {};
    return visit(entry);
  };
}

std::string notCopied(const ListingSummary& source) {
  if (source.sockets() == 0) return "";
  return fmt::format("; {} socket{} not copied", source.sockets(), source.sockets() == 1 ? "" : "s");
}

// Compares the two sides' summaries; a difference is named by reading both
// sides once more.
Status compare(const std::string& ns, const ListingSummary& source, const ListingSummary& destination,
               const EntrySource& sourceEntries, const EntrySource& destinationEntries,
               const logger::Logger& logger) {
  if (source == destination) {
    logger->Infof("Verified %s in %s%s", describeSummary(destination), ns, notCopied(source));
    return {};
  }
  auto difference = describeDifference(source, destination, sourceEntries, destinationEntries);
  if (!difference) return std::unexpected(difference.error());
  return fail(fmt::format("verification of {} failed: {} (source {}; destination {})", ns, *difference,
                          describeSummary(source), describeSummary(destination)));
}

// Runs the copy with the pod's listing held beside it: kubectl takes longer
// to start and reach the container than find takes to list a claim of
// thousands of files, so the listing starts with the copy and waits for its
// end.
Result<ListingSummary> copyThenListPod(const Pipeline& copy, const Lister& pod, const CopiedTrees& trees,
                                       CommandRunner& runner, const logger::Logger& logger,
                                       CopyProgress* progress) {
  const auto held = runner.hold(pod.command);
  if (auto copied = execCommand(copy, logger, runner, progress); !copied)
    return std::unexpected(copied.error());
  logger->Debugf("Execute command %s", pipelineLine({pod.command}));
  return summarise(pod, runner, held.get(), trees.ns + " in pod " + trees.pod);
}

}  // namespace

bool LocalCopy::restores(std::string_view path) const {
  const std::string_view claim = claimOf(path, podDir);
  if (claim.empty()) return false;
  return std::ranges::any_of(restored,
                             [&](const std::string& root) { return claimOf(root, podDir) == claim; });
}

std::string_view claimOf(std::string_view path, std::string_view podDir) {
  if (path.size() <= podDir.size() + 1 || !path.starts_with(podDir) || path[podDir.size()] != '/') return {};
  const std::string_view below = path.substr(podDir.size() + 1);
  return below.substr(0, below.find('/'));
}

Result<LocalCopy> listLocalCopy(const std::string& folder, const std::string& podDir, const CopyHost& host,
                                CommandRunner& runner, const logger::Logger& logger,
                                const std::optional<std::set<std::string>>& only, bool alsoWholeSeconds) {
  LocalCopy local;
  local.folder = folder, local.podDir = podDir;
  const Lister lister = localLister(local, host);
  logger->Debugf("Execute command %s", pipelineLine({lister.command}));
  // Entries come claim by claim, so the last claim's answer mostly serves.
  std::string lastClaim;
  bool lastRestored = false;
  const auto add = [&](const TreeEntry& entry) -> Status {
    const std::string_view claim = claimOf(entry.path, podDir);
    if (claim.empty()) return {};  // the folder itself
    if (claim != lastClaim) {
      lastClaim = claim;
      lastRestored = !only || only->contains(lastClaim);
    }
    const bool top = claim.size() == entry.path.size() - podDir.size() - 1;
    if (top) local.roots.push_back(entry.path);
    local.summary.add(entry);
    if (alsoWholeSeconds) local.wholeSeconds.add(entry);
    if (!lastRestored) return {};
    if (top) local.restored.push_back(entry.path);
    local.restoredSummary.add(entry);
    return {};
  };
  const auto restart = [&] {
    local.roots.clear(), local.restored.clear();
    local.summary = ListingSummary(), local.restoredSummary = ListingSummary();
    local.wholeSeconds = ListingSummary(TimePrecision::seconds);
    lastClaim.clear();
  };
  if (auto listed = listEntries(lister, runner, add, nullptr, restart); !listed)
    return fail("cannot read the copy " + folder + ": " + listed.error().message());
  std::sort(local.roots.begin(), local.roots.end());
  std::sort(local.restored.begin(), local.restored.end());
  return local;
}

Result<ListingSummary> backupVerified(const Pipeline& copy, const CopiedTrees& trees, const CopyHost& host,
                                      CommandRunner& runner, const logger::Logger& logger,
                                      CopyProgress* progress) {
  const Lister pod = podLister(host, trees);
  auto inPod = copyThenListPod(copy, pod, trees, runner, logger, progress);
  if (!inPod) return std::unexpected(inPod.error());
  const Lister onHost = hostLister(host, trees.localBase, trees.roots);
  logger->Debugf("Execute command %s", pipelineLine({onHost.command}));
  auto copied = summarise(onHost, runner, nullptr, trees.ns + " on the host");
  if (!copied) return std::unexpected(copied.error());
  if (auto same =
          compare(trees.ns, *inPod, *copied, entriesOf(pod, runner), entriesOf(onHost, runner), logger);
      !same)
    return std::unexpected(same.error());
  return std::move(*copied);
}

Status restoreVerified(const Pipeline& copy, const CopiedTrees& trees, const LocalCopy& local,
                       const CopyHost& host, CommandRunner& runner, const logger::Logger& logger,
                       CopyProgress* progress) {
  const Lister pod = podLister(host, trees);
  auto inPod = copyThenListPod(copy, pod, trees, runner, logger, progress);
  if (!inPod) return std::unexpected(inPod.error());
  const Lister onHost = localLister(local, host);
  const EntrySource localEntries = [&](const std::function<Status(const TreeEntry&)>& visit) {
    return listEntries(onHost, runner, restoredPart(local, visit));
  };
  return compare(trees.ns, local.restoredSummary, *inPod, localEntries, entriesOf(pod, runner), logger);
}

}  // namespace vrk::volume
