// The check that follows every copy: the copied trees listed on both sides
// (GNU find in the transfer container, and on the host with the copies'
// privilege) must agree entry by entry. A copy can end early with every
// process reporting success (kubectl exits 0 when the exec stream is closed
// cleanly without a status, and tar accepts an archive cut at a file
// boundary), so the exit statuses alone prove nothing. The cost is one
// metadata walk per side; the listings are summarised as they stream in,
// so the memory does not grow with the number of entries, and read once
// more only to name a difference.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_commands.h"
#include "volume/copy_progress.h"
#include "volume/listing_summary.h"

namespace vrk::volume {

// The trees of one copy: roots relative to "/" in the transfer container
// and to localBase on the host, the same names on both sides.
struct CopiedTrees {
  std::string ns;
  std::string pod;
  std::vector<std::string> roots;
  std::string localBase;
};

// A namespace's copy on the host, listed before a restore touches the
// cluster: the folder listed, the entries at its top (the claims' copies,
// named as in the pod) and the summary of everything below it, which is
// what the backup's manifest describes; then the part a restore copies:
// the copies of the claims it refills and their summary.
struct LocalCopy {
  std::string folder;
  std::string podDir;
  std::vector<std::string> roots;
  ListingSummary summary;
  std::vector<std::string> restored;
  ListingSummary restoredSummary;
  // summary's entries with whole-second times, when asked for: what the
  // entries of earlier manifests describe. Empty otherwise.
  ListingSummary wholeSeconds{TimePrecision::seconds};

  // summary or wholeSeconds, as precise as precision.
  const ListingSummary& summaryAt(TimePrecision precision) const {
    return precision == TimePrecision::seconds ? wholeSeconds : summary;
  }

  // Whether the entry (named as in the pod) belongs to a restored copy.
  bool restores(std::string_view path) const;
};

// The entry's claim: the first element of path below podDir, empty for
// podDir itself or a path outside it.
std::string_view claimOf(std::string_view path, std::string_view podDir);

// Lists folder, whose content belongs at podDir in the transfer container,
// with the copies' privilege; an error names the folder. The restored part
// is the copies of the claims named in only, or all of them without it.
// The whole-second summary is made only when asked for.
Result<LocalCopy> listLocalCopy(const std::string& folder, const std::string& podDir, const CopyHost& host,
                                CommandRunner& runner, const logger::Logger& logger,
                                const std::optional<std::set<std::string>>& only = std::nullopt,
                                bool alsoWholeSeconds = false);

// Runs a backup's copy (execCommand, its bytes counted for progress when
// there is an observer), then lists the pod's trees and the host's, and
// compares them. On success logs "Verified N entries, X in NS" (with the
// sockets that tar cannot carry: "; 1 socket not copied") and returns the
// copy's summary; otherwise the error names the first differing path and
// both sides' counts.
Result<ListingSummary> backupVerified(const Pipeline& copy, const CopiedTrees& trees, const CopyHost& host,
                                      CommandRunner& runner, const logger::Logger& logger,
                                      CopyProgress* progress = nullptr);

// Runs a restore's copy of local's restored part into the pod's trees, then
// lists those and compares them with that part's summary, as
// backupVerified does.
Status restoreVerified(const Pipeline& copy, const CopiedTrees& trees, const LocalCopy& local,
                       const CopyHost& host, CommandRunner& runner, const logger::Logger& logger,
                       CopyProgress* progress = nullptr);

}  // namespace vrk::volume
