// The check that follows every copy: the copied trees listed on both sides
// (GNU find in the transfer container, and on the host with the copies'
// privilege) must agree entry by entry. A copy can end early with every
// process reporting success (kubectl exits 0 when the exec stream is closed
// cleanly without a status, and tar accepts an archive cut at a file
// boundary), so the exit statuses alone prove nothing. The cost is one
// metadata walk per side; the listings are summarised as they stream in,
// so the memory does not grow with the number of entries, and read once
// more only to name a difference. Then the content: the digests of every
// regular file on both sides (content_digests.h), summarised the same way.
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
#include "volume/private_file.h"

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

  // Whether the folder holds the backup's record of its files' digests
  // (digestRecordName): a copy made before digests were taken has none.
  bool recorded = false;

  // The restored part's files cut into shares for digest commands that run
  // side by side (digest_shares.h), named as in the pod; none when nothing
  // is restored.
  std::vector<std::vector<std::string>> shares;

  // Whether the entry (named as in the pod) belongs to a restored copy.
  bool restores(std::string_view path) const;
};

// The record of a copy's digests, in the namespace's folder beside the
// claims' copies, so that it moves with the copy it describes: no claim
// can have this name, which is not a DNS label.
inline constexpr std::string_view digestRecordName = ".vrkctl-digests";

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

// Reads every file of local's restored part on the host and compares
// their digests with the backup's record of them, before a restore touches
// anything: an error names the first file that differs. A copy without a
// record is said so in an info line, and passes: its content is still
// checked in the pod after the copy (restoreVerified).
Status checkLocalContent(const std::string& ns, const LocalCopy& local, const CopyHost& host,
                         CommandRunner& runner, const logger::Logger& logger);

// Runs a backup's copy (execCommand, its bytes counted for progress when
// there is an observer), then lists the pod's trees and the host's, and
// compares them. On success logs "Verified N entries, X in NS" (with the
// sockets that tar cannot carry: "; 1 socket not copied"); otherwise the
// error names the first differing path and both sides' counts. Then the
// same for the files' digests ("Verified the content of N files, X in
// NS"), those of the host written into record as they are read (the
// digest record of the copy, its paths named as in the pod). Returns the
// copy's listing summary.
Result<ListingSummary> backupVerified(const Pipeline& copy, const CopiedTrees& trees, const CopyHost& host,
                                      CommandRunner& runner, const logger::Logger& logger,
                                      CopyProgress* progress = nullptr, PrivateFile* record = nullptr);

// Runs a restore's copy of local's restored part into the pod's trees, then
// lists those and compares them with that part's summary, as
// backupVerified does, and their digests with the backup's record (with the
// host's copy when there is no record).
Status restoreVerified(const Pipeline& copy, const CopiedTrees& trees, const LocalCopy& local,
                       const CopyHost& host, CommandRunner& runner, const logger::Logger& logger,
                       CopyProgress* progress = nullptr);

}  // namespace vrk::volume
