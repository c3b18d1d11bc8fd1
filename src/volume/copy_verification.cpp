#include "volume/copy_verification.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "volume/content_digests.h"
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

// One side's digests: the command, and how its names become the names
// both sides share.
struct DigestLister {
  Argv command;
  PathRename rename;
};

// Streams one side's digests into visit.
Status listDigests(const DigestLister& lister, CommandRunner& runner, const DigestReader::Visit& visit,
                   HeldCommand* held = nullptr, std::function<void()> onRestart = {}) {
  if (lister.command.empty() && !held) return {};  // nothing to read
  DigestReader reader(visit, lister.rename, std::move(onRestart));
  const Status streamed = held ? held->release(reader) : runner.stream(lister.command, reader);
  if (!streamed) return streamed;
  return reader.finish();
}

// A record's writes, gathered: one write per digest would cost more than
// the reading. What one writer wrote can be dropped (its output started
// again) without what came before it.
class RecordWriter {
 public:
  explicit RecordWriter(PrivateFile* file) : file_(file), begin_(file ? file->size() : 0) {}

  Status add(const FileDigest& digest) {
    if (!file_) return {};
    pending_.append(digestRecord(digest));
    return pending_.size() < (std::size_t{64} << 10) ? Status() : flush();
  }
  void restart() {
    pending_.clear();
    failed_ = file_ ? file_->truncate(begin_) : Status();
  }
  Status flush() {
    if (!file_ || !failed_) return failed_;
    Status written = file_->append(pending_);
    pending_.clear();
    return written;
  }

 private:
  PrivateFile* file_;
  std::uint64_t begin_;
  std::string pending_;
  Status failed_;
};

Result<ListingSummary> summariseDigests(const DigestLister& lister, CommandRunner& runner, HeldCommand* held,
                                        const std::string& what, PrivateFile* record = nullptr) {
  ListingSummary summary;
  RecordWriter writer(record);
  const auto add = [&](const FileDigest& file) -> Status {
    summary.add(file);
    return writer.add(file);
  };
  const auto restart = [&] {
    summary = ListingSummary();
    writer.restart();
  };
  Status listed = listDigests(lister, runner, add, held, restart);
  if (listed) listed = writer.flush();
  if (!listed) return fail("digests of " + what + ": " + listed.error().message());
  return summary;
}

DigestSource digestsOf(const DigestLister& lister, CommandRunner& runner) {
  return [&lister, &runner](const std::function<Status(const FileDigest&)>& visit) {
    return listDigests(lister, runner, visit);
  };
}

// The host's digests of a backup's copy, one command per claim's copy,
// started together once the copy is in place: they read the files while
// the listings are read and compared.
struct HostDigests {
  std::vector<DigestLister> listers;
  std::vector<std::unique_ptr<HeldCommand>> held;
};

HostDigests startHostDigests(const CopyHost& host, const CopiedTrees& trees, CommandRunner& runner,
                             const logger::Logger& logger) {
  HostDigests digests;
  const std::string absoluteBase = absolutePath(trees.localBase);
  for (const std::string& root : trees.roots) {
    DigestLister lister{hostDigestCommand(host, {joinPath({absoluteBase, root})}), {absoluteBase, ""}};
    logger->Debugf("Execute command %s", pipelineLine({lister.command}));
    digests.held.push_back(runner.hold(lister.command));
    digests.listers.push_back(std::move(lister));
  }
  return digests;
}

Result<ListingSummary> readHostDigests(HostDigests& digests, CommandRunner& runner, const std::string& what,
                                       PrivateFile* record) {
  ListingSummary all;
  for (std::size_t i = 0; i < digests.listers.size(); ++i) {
    auto part = summariseDigests(digests.listers[i], runner, digests.held[i].get(), what, record);
    if (!part) return part;
    all.add(*part);
  }
  return all;
}

// The digests of the local copy's restored part, named as in the pod.
DigestLister localDigestLister(const LocalCopy& local, const CopyHost& host) {
  const std::string absolute = absolutePath(local.folder);
  std::vector<std::string> paths;
  for (const std::string& root : local.restored)
    paths.push_back(joinPath({absolute, std::string(claimOf(root, local.podDir))}));
  return {paths.empty() ? Argv() : hostDigestCommand(host, paths), {absolute, local.podDir}};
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

Result<ListingSummary> summariseSource(const DigestSource& source) {
  ListingSummary summary;
  if (auto read = source([&](const FileDigest& file) -> Status {
        summary.add(file);
        return {};
      });
      !read)
    return std::unexpected(read.error());
  return summary;
}

// Compares the two sides' digests as compare does their listings.
Status compareContent(const std::string& ns, const ListingSummary& source, const ListingSummary& destination,
                      const DigestSource& sourceDigests, const DigestSource& destinationDigests,
                      const logger::Logger& logger) {
  if (source == destination) {
    logger->Infof("Verified the content of %s in %s", describeContent(destination), ns);
    return {};
  }
  auto difference = describeContentDifference(source, destination, sourceDigests, destinationDigests);
  if (!difference) return std::unexpected(difference.error());
  return fail(fmt::format("verification of the content of {} failed: {} (source {}; destination {})", ns,
                          *difference, describeContent(source), describeContent(destination)));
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
// end. The pod's digests are held the same way, one command per claim
// (a backup's run while its copy does): they are let go with the listing,
// so that they read the claims at once while the listings are compared.
struct PodSide {
  std::vector<std::unique_ptr<HeldCommand>> digests;
  ListingSummary listing;
};

Result<PodSide> copyThenListPod(const Pipeline& copy, const Lister& pod,
                                const std::vector<DigestLister>& podDigests, const CopiedTrees& trees,
                                CommandRunner& runner, const logger::Logger& logger, CopyProgress* progress) {
  const auto held = runner.hold(pod.command);
  PodSide side;
  for (const DigestLister& lister : podDigests) side.digests.push_back(runner.hold(lister.command));
  if (auto copied = execCommand(copy, logger, runner, progress); !copied)
    return std::unexpected(copied.error());
  for (const auto& digests : side.digests) digests->endInput();
  logger->Debugf("Execute command %s", pipelineLine({pod.command}));
  auto listing = summarise(pod, runner, held.get(), trees.ns + " in pod " + trees.pod);
  if (!listing) return std::unexpected(listing.error());
  side.listing = std::move(*listing);
  return side;
}

// The pod's digest commands: one per root.
std::vector<DigestLister> podDigestListers(const CopyHost& host, const CopiedTrees& trees, PodStart start) {
  std::vector<DigestLister> listers;
  for (const std::string& root : trees.roots)
    listers.push_back({podDigestCommand(host, trees.ns, trees.pod, {root}, start), {}});
  return listers;
}

DigestSource digestsOf(const std::vector<DigestLister>& listers, CommandRunner& runner) {
  return [&listers, &runner](const std::function<Status(const FileDigest&)>& visit) -> Status {
    for (const DigestLister& lister : listers) {
      if (auto listed = listDigests(lister, runner, visit); !listed) return listed;
    }
    return {};
  };
}

Result<ListingSummary> podContent(PodSide& pod, const std::vector<DigestLister>& listers,
                                  const CopiedTrees& trees, CommandRunner& runner,
                                  const logger::Logger& logger) {
  ListingSummary all;
  for (std::size_t i = 0; i < listers.size(); ++i) {
    logger->Debugf("Execute command %s", pipelineLine({listers[i].command}));
    auto part = summariseDigests(listers[i], runner, pod.digests[i].get(), trees.ns + " in pod " + trees.pod);
    if (!part) return part;
    all.add(*part);
  }
  return all;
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
    if (top) local.restored.push_back(entry.path);
    local.restoredSummary.add(entry);
    return {};
  };
  const auto restart = [&] {
    local.roots.clear(), local.restored.clear();
    local.summary = ListingSummary(), local.restoredSummary = ListingSummary();
    local.wholeSeconds = ListingSummary(TimePrecision::seconds);
    local.recorded = false;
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
                                      CopyProgress* progress, PrivateFile* record) {
  const Lister pod = podLister(host, trees);
  // The pod's files do not change while they are copied: their digests are
  // taken meanwhile, by one command.
  const std::vector<DigestLister> podDigests = {
      {podDigestCommand(host, trees.ns, trees.pod, trees.roots, PodStart::atOnce), {}}};
  auto inPod = copyThenListPod(copy, pod, podDigests, trees, runner, logger, progress);
  if (!inPod) return std::unexpected(inPod.error());
  HostDigests hostDigests = startHostDigests(host, trees, runner, logger);
  const Lister onHost = hostLister(host, trees.localBase, trees.roots);
  logger->Debugf("Execute command %s", pipelineLine({onHost.command}));
  auto copied = summarise(onHost, runner, nullptr, trees.ns + " on the host");
  if (!copied) return std::unexpected(copied.error());
  if (auto same = compare(trees.ns, inPod->listing, *copied, entriesOf(pod, runner),
                          entriesOf(onHost, runner), logger);
      !same)
    return std::unexpected(same.error());

  auto podFiles = podContent(*inPod, podDigests, trees, runner, logger);
  if (!podFiles) return std::unexpected(podFiles.error());
  if (record) {
    if (auto started = record->append(std::string(digestRecordHeader) + '\0'); !started)
      return fail("cannot record the digests of " + trees.ns + ": " + started.error().message());
  }
  auto hostFiles = readHostDigests(hostDigests, runner, trees.ns + " on the host", record);
  if (!hostFiles) return std::unexpected(hostFiles.error());
  if (auto same = compareContent(trees.ns, *podFiles, *hostFiles, digestsOf(podDigests, runner),
                                 digestsOf(hostDigests.listers, runner), logger);
      !same)
    return std::unexpected(same.error());
  return std::move(*copied);
}

Status restoreVerified(const Pipeline& copy, const CopiedTrees& trees, const LocalCopy& local,
                       const CopyHost& host, CommandRunner& runner, const logger::Logger& logger,
                       CopyProgress* progress) {
  const Lister pod = podLister(host, trees);
  const auto podDigests = podDigestListers(host, trees, PodStart::atInputEnd);
  auto inPod = copyThenListPod(copy, pod, podDigests, trees, runner, logger, progress);
  if (!inPod) return std::unexpected(inPod.error());
  const Lister onHost = localLister(local, host);
  const EntrySource localEntries = [&](const std::function<Status(const TreeEntry&)>& visit) {
    return listEntries(onHost, runner, restoredPart(local, visit));
  };
  if (auto same = compare(trees.ns, local.restoredSummary, inPod->listing, localEntries,
                          entriesOf(pod, runner), logger);
      !same)
    return same;

  auto podFiles = podContent(*inPod, podDigests, trees, runner, logger);
  if (!podFiles) return std::unexpected(podFiles.error());
  // The record, checked against the copy before the restore began; a copy
  // without one is read again.
  const DigestLister localDigests = localDigestLister(local, host);
  const DigestSource expected =
      local.recorded ? recordedDigests(local, host, runner) : digestsOf(localDigests, runner);
  logger->Debugf("Execute command %s",
                 pipelineLine({local.recorded ? recordLister(local, host).command : localDigests.command}));
  auto expectedFiles = summariseSource(expected);
  if (!expectedFiles) return std::unexpected(expectedFiles.error());
  return compareContent(trees.ns, *expectedFiles, *podFiles, expected, digestsOf(podDigests, runner), logger);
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
  const DigestLister localDigests = localDigestLister(local, host);
  const DigestSource record = recordedDigests(local, host, runner);
  logger->Debugf("Execute command %s", pipelineLine({recordLister(local, host).command}));
  auto recorded = summariseSource(record);
  if (!recorded) return std::unexpected(recorded.error());
  logger->Debugf("Execute command %s", pipelineLine({localDigests.command}));
  auto now = summariseDigests(localDigests, runner, nullptr, "the copy " + local.folder);
  if (!now) return std::unexpected(now.error());
  if (*recorded == *now) {
    logger->Infof("Checked the content of %s in %s against the backup's record", describeContent(*now),
                  local.folder);
    return {};
  }
  auto difference = describeContentDifference(*recorded, *now, record, digestsOf(localDigests, runner),
                                              {"in the backup's record", "in the copy now"});
  if (!difference) return std::unexpected(difference.error());
  return fail(fmt::format("cannot restore {}: its copy in {} is not the one the backup made: {}", ns,
                          local.folder, *difference));
}

}  // namespace vrk::volume
