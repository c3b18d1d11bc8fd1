#include "volume/copy_verification.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "volume/content_digests.h"
#include "volume/digest_shares.h"
#include "volume/digest_sides.h"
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

// The summary of a listing; shares, when given, weighs its entries too.
Result<ListingSummary> summarise(const Lister& lister, CommandRunner& runner, HeldCommand* held,
                                 const std::string& what, DigestShares* shares = nullptr) {
  ListingSummary summary;
  const std::optional<DigestShares> unweighed = shares ? std::optional(*shares) : std::nullopt;
  const auto add = [&](const TreeEntry& entry) -> Status {
    summary.add(entry);
    if (shares) shares->add(entry);
    return {};
  };
  const auto restart = [&] {
    summary = ListingSummary();
    if (shares) *shares = *unweighed;
  };
  const Status listed = listEntries(lister, runner, add, held, restart);
  if (!listed) return fail("listing of " + what + ": " + listed.error().message());
  return summary;
}

EntrySource entriesOf(const Lister& lister, CommandRunner& runner) {
  return [&lister, &runner](const std::function<Status(const TreeEntry&)>& visit) {
    return listEntries(lister, runner, visit);
  };
}

// The digests of the local copy's restored part, one command per share,
// named as in the pod.
std::vector<DigestLister> localDigestListers(const LocalCopy& local, const CopyHost& host) {
  const std::string absolute = absolutePath(local.folder);
  std::vector<DigestLister> listers;
  for (const std::vector<std::string>& share : local.shares) {
    std::vector<std::string> paths;
    for (const std::string& path : share) paths.push_back(absolute + path.substr(local.podDir.size()));
    listers.push_back({hostDigestCommand(host, paths), {absolute, local.podDir}});
  }
  return listers;
}

// The backup's record of the local copy's digests, read with the copies'
// privilege: the copy's folder is root's.
DigestLister recordLister(const LocalCopy& local, const CopyHost& host) {
  const std::string record = joinPath({absolutePath(local.folder), std::string(digestRecordName)});
  return {hostCommand(host, {"cat", "--", record}), {}};
}

// The record's digests of the local copy's restored part.
DigestSource recordedDigests(const LocalCopy& local, const CopyHost& host, CommandRunner& runner) {
  return [&local, &runner, record = recordLister(local, host)](
             const std::function<Status(const FileDigest&)>& visit) -> Status {
    const auto restored = [&](const FileDigest& file) -> Status {
      if (!local.restores(file.path)) return {};
      return visit(file);
    };
    if (auto read = listDigests(record, runner, restored); !read)
      return fail("cannot read the record of the digests of " + local.folder + ": " + read.error().message());
    return {};
  };
}

// The pod's listing of the roots; the pod names them as both sides do.
Lister podLister(const CopyHost& host, const CopiedTrees& trees, PodStart start) {
  return {podListingCommand(host, trees.ns, trees.pod, trees.roots, start), {}, {}};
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
// thousands of files, so the listing starts with the copy (a restore's
// waits for its end). The pod's digests are held the same way (a backup's
// run while its copy does, a restore's start once it is over), and read
// while the listings are compared. shares, when given, weighs the pod's
// entries.
struct PodSide {
  std::unique_ptr<HeldCommand> listing;
  HeldDigests digests;
};

PodSide holdPodSide(const Lister& pod, std::vector<DigestLister> digests, CommandRunner& runner) {
  auto listing = runner.hold(pod.command);
  return {std::move(listing), HeldDigests(std::move(digests), runner)};
}

Result<ListingSummary> copyThenListPod(const Pipeline& copy, const Lister& pod, PodSide& side,
                                       const CopiedTrees& trees, CommandRunner& runner,
                                       const logger::Logger& logger, CopyProgress* progress,
                                       DigestShares* shares = nullptr) {
  if (auto copied = execCommand(copy, logger, runner, progress); !copied)
    return std::unexpected(copied.error());
  side.digests.endInput();
  logger->Debugf("Execute command %s", pipelineLine({pod.command}));
  return summarise(pod, runner, side.listing.get(), trees.ns + " in pod " + trees.pod, shares);
}

// The pod's digest commands of a restore: one per share of the local copy,
// started once their input ends.
std::vector<DigestLister> podDigestListers(const CopyHost& host, const CopiedTrees& trees,
                                           const LocalCopy& local) {
  std::vector<DigestLister> listers;
  for (const std::vector<std::string>& share : local.shares)
    listers.push_back({podDigestCommand(host, trees.ns, trees.pod, share, PodStart::atInputEnd), {}});
  return listers;
}

// The host's digest commands of a backup's copy: one per share of the
// pod's trees, named as in the pod.
std::vector<DigestLister> hostDigestListers(const CopyHost& host, const CopiedTrees& trees,
                                            const DigestShares& shares) {
  const std::string absoluteBase = absolutePath(trees.localBase);
  std::vector<DigestLister> listers;
  for (const std::vector<std::string>& share : shares.cut()) {
    std::vector<std::string> paths;
    for (const std::string& path : share) paths.push_back(joinPath({absoluteBase, path}));
    listers.push_back({hostDigestCommand(host, paths), {absoluteBase, ""}});
  }
  return listers;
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
  // The restored part's shares go to commands in the pod as well.
  DigestShares shares({}, ShareNames::printable);
  // Entries come claim by claim, so the last claim's answer mostly serves.
  std::string lastClaim;
  bool lastRestored = false;
  const auto add = [&](const TreeEntry& entry) -> Status {
    const std::string_view claim = claimOf(entry.path, podDir);
    if (claim.empty()) return {};  // the folder itself
    if (claim == digestRecordName) {
      local.recorded = entry.type == 'f';
      return {};
    }
    if (claim != lastClaim) {
      lastClaim = claim;
      lastRestored = !only || only->contains(lastClaim);
    }
    const bool top = claim.size() == entry.path.size() - podDir.size() - 1;
    if (top) local.roots.push_back(entry.path);
    local.summary.add(entry);
    if (alsoWholeSeconds) local.wholeSeconds.add(entry);
    if (!lastRestored) return {};
    if (top) {
      local.restored.push_back(entry.path);
      shares.addRoot(entry.path);
    }
    local.restoredSummary.add(entry);
    shares.add(entry);
    return {};
  };
  const auto restart = [&] {
    local.roots.clear(), local.restored.clear();
    local.summary = ListingSummary(), local.restoredSummary = ListingSummary();
    local.wholeSeconds = ListingSummary(TimePrecision::seconds);
    local.recorded = false;
    shares = DigestShares({}, ShareNames::printable);
    lastClaim.clear();
  };
  if (auto listed = listEntries(lister, runner, add, nullptr, restart); !listed)
    return fail("cannot read the copy " + folder + ": " + listed.error().message());
  std::sort(local.roots.begin(), local.roots.end());
  std::sort(local.restored.begin(), local.restored.end());
  local.shares = shares.cut();
  return local;
}

Result<ListingSummary> backupVerified(const Pipeline& copy, const CopiedTrees& trees, const CopyHost& host,
                                      CommandRunner& runner, const logger::Logger& logger,
                                      CopyProgress* progress, PrivateFile* record) {
  // The pod's files do not change while they are copied: they are listed
  // and digested meanwhile.
  const Lister pod = podLister(host, trees, PodStart::atOnce);
  PodSide side = holdPodSide(
      pod, {{podDigestCommand(host, trees.ns, trees.pod, trees.roots, PodStart::atOnce), {}}}, runner);
  DigestShares shares(trees.roots, ShareNames::any);
  auto inPod = copyThenListPod(copy, pod, side, trees, runner, logger, progress, &shares);
  if (!inPod) return std::unexpected(inPod.error());
  // The host's digests read the copy side by side while the listings are
  // read and compared.
  HeldDigests hostDigests(hostDigestListers(host, trees, shares), runner);
  hostDigests.log(logger);
  const Lister onHost = hostLister(host, trees.localBase, trees.roots);
  logger->Debugf("Execute command %s", pipelineLine({onHost.command}));
  auto copied = summarise(onHost, runner, nullptr, trees.ns + " on the host");
  if (!copied) return std::unexpected(copied.error());
  if (auto same =
          compare(trees.ns, *inPod, *copied, entriesOf(pod, runner), entriesOf(onHost, runner), logger);
      !same)
    return std::unexpected(same.error());

  side.digests.log(logger);
  auto podFiles = side.digests.read(trees.ns + " in pod " + trees.pod);
  if (!podFiles) return std::unexpected(podFiles.error());
  if (record) {
    if (auto started = record->append(std::string(digestRecordHeader) + '\0'); !started)
      return fail("cannot record the digests of " + trees.ns + ": " + started.error().message());
  }
  auto hostFiles = hostDigests.read(trees.ns + " on the host", record);
  if (!hostFiles) return std::unexpected(hostFiles.error());
  if (auto same = compareContent(trees.ns, *podFiles, *hostFiles, digestsOf(side.digests.listers(), runner),
                                 digestsOf(hostDigests.listers(), runner), logger);
      !same)
    return std::unexpected(same.error());
  return std::move(*copied);
}

Status restoreVerified(const Pipeline& copy, const CopiedTrees& trees, const LocalCopy& local,
                       const CopyHost& host, CommandRunner& runner, const logger::Logger& logger,
                       CopyProgress* progress) {
  const Lister pod = podLister(host, trees, PodStart::atInputEnd);
  PodSide side = holdPodSide(pod, podDigestListers(host, trees, local), runner);
  auto inPod = copyThenListPod(copy, pod, side, trees, runner, logger, progress);
  if (!inPod) return std::unexpected(inPod.error());
  const Lister onHost = localLister(local, host);
  const EntrySource localEntries = [&](const std::function<Status(const TreeEntry&)>& visit) {
    return listEntries(onHost, runner, restoredPart(local, visit));
  };
  if (auto same =
          compare(trees.ns, local.restoredSummary, *inPod, localEntries, entriesOf(pod, runner), logger);
      !same)
    return same;

  side.digests.log(logger);
  auto podFiles = side.digests.read(trees.ns + " in pod " + trees.pod);
  if (!podFiles) return std::unexpected(podFiles.error());
  // The record, checked against the copy before the restore began; a copy
  // without one is read again.
  const std::vector<DigestLister> localDigests = localDigestListers(local, host);
  const DigestSource expected =
      local.recorded ? recordedDigests(local, host, runner) : digestsOf(localDigests, runner);
  if (local.recorded) logger->Debugf("Execute command %s", pipelineLine({recordLister(local, host).command}));
  auto expectedFiles = summariseSource(expected);
  if (!expectedFiles) return std::unexpected(expectedFiles.error());
  return compareContent(trees.ns, *expectedFiles, *podFiles, expected,
                        digestsOf(side.digests.listers(), runner), logger);
}

Status checkLocalContent(const std::string& ns, const LocalCopy& local, const CopyHost& host,
                         CommandRunner& runner, const logger::Logger& logger) {
  if (!local.recorded) {
    logger->Infof(
        "The copy of %s in %s holds no record of its files' digests (made by an earlier version of the "
        "tool): "
        "its content cannot be checked against the backup, only against the PVCs after the copy",
        ns, local.folder);
    return {};
  }
  if (local.restored.empty()) return {};
  // The copy's digests read side by side while the record is read.
  HeldDigests now(localDigestListers(local, host), runner);
  const DigestSource record = recordedDigests(local, host, runner);
  logger->Debugf("Execute command %s", pipelineLine({recordLister(local, host).command}));
  now.log(logger);
  auto recorded = summariseSource(record);
  if (!recorded) return std::unexpected(recorded.error());
  auto found = now.read("the copy " + local.folder);
  if (!found) return std::unexpected(found.error());
  if (*recorded == *found) {
    logger->Infof("Checked the content of %s in %s against the backup's record", describeContent(*found),
                  local.folder);
    return {};
  }
  auto difference = describeContentDifference(*recorded, *found, record, digestsOf(now.listers(), runner),
                                              {"in the backup's record", "in the copy now"});
  if (!difference) return std::unexpected(difference.error());
  return fail(fmt::format("cannot restore {}: its copy in {} is not the one the backup made: {}", ns,
                          local.folder, *difference));
}

}  // namespace vrk::volume
