/*
 * Holds a run's manifest in memory and rewrites the whole file at each step that must survive a
 * stop. For each namespace the caller calls replacing, swaps the copy, then calls replaced; finish
 * comes last and prunes entries by the keys gathered in copied_ and empty_.
 */
#include "volume/manifest_keeper.h"

#include <chrono>

#include "util/build_settings.h"
#include "util/utc_time.h"
#include "volume/manifest_file.h"

namespace vrk::volume {

ManifestKeeper::ManifestKeeper(std::optional<BackupManifest> earlier, BackupRun run, std::string backupPath,
                               HostTools tools, logger::Logger logger)
    : manifest_(earlier ? std::move(*earlier) : BackupManifest()),
      backupPath_(std::move(backupPath)),
      tools_(std::move(tools)),
      logger_(std::move(logger)) {
  // The earlier copies stay, but the header becomes this run's. The cleared end time marks the run
  // as unfinished until finish sets it; nothing is written yet.
  manifest_.format = manifestFormat;
  manifest_.toolVersion = settings::ToolVersion;
  manifest_.kind = run.kind;
  manifest_.started = std::move(run.started);
  manifest_.ended.clear();
  manifest_.cluster = std::move(run.cluster);
}

std::optional<std::uint64_t> ManifestKeeper::lastBytes(const std::string& phase,
                                                       const std::string& ns) const {
  // After replacing, this is the new copy's size: the ones in previous are not looked at.
  const NamespaceCopy* copy = manifest_.find(phase, ns);
  if (copy == nullptr) return std::nullopt;
  return copy->copy.bytes;
}

Status ManifestKeeper::replacing(const std::string& phase, const std::string& ns,
                                 const std::vector<std::string>& claims, const ListingSummary& copy) {
  NamespaceCopy entry{.phase = phase,
                      .ns = ns,
                      .copy = {.entries = copy.entries(),
                               .bytes = copy.bytes(),
                               .digest = copy.digest(),
                               .copiedAt = utcTime(std::chrono::system_clock::now()),
                               .claims = claims,
                               .times = copy.precision()},
                      .previous = {}};
  // Any copy the earlier entry names may be the one in place: its swap may
  // have been cut off too.
  if (const NamespaceCopy* earlier = manifest_.find(phase, ns)) {
    // Newest first: if the entry held copy B with previous [A] and C comes now, it becomes C with
    // previous [B, A]. The list grows with each swap cut off and is emptied by replaced.
    entry.previous = earlier->previous;
    entry.previous.insert(entry.previous.begin(), earlier->copy);
  }
  manifest_.put(std::move(entry));
  copied_.insert({phase, ns});
  return write();
}

Status ManifestKeeper::replaced(const std::string& phase, const std::string& ns) {
  for (NamespaceCopy& copy : manifest_.copies) {
    if (copy.phase == phase && copy.ns == ns) copy.previous.clear();
  }
  return write();
}

void ManifestKeeper::foundEmpty(const std::string& phase, const std::string& ns) {
  // Only remembered here; the entry stays in the file until finish.
  empty_.insert({phase, ns});
}

Status ManifestKeeper::finish(const std::string& ended) {
  std::erase_if(manifest_.copies, [&](const NamespaceCopy& copy) {
    const std::pair key{copy.phase, copy.ns};
    // A full run drops whatever it did not copy, empty namespaces included, so empty_ matters only
    // to other runs. Those keep the entries of namespaces they did not touch.
    if (manifest_.kind == RunKind::full) return !copied_.contains(key);
    return empty_.contains(key);
  });
  manifest_.ended = ended;
  return write();
}

Status ManifestKeeper::write() {
  return writeManifest(manifest_, backupPath_, tools_.host, *tools_.runner, logger_);
}

}  // namespace vrk::volume
