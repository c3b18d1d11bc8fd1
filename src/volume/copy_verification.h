// The check that follows every copy: the copied trees listed on both sides
// (GNU find in the transfer container, the tool itself on the host) must
// agree entry by entry. A copy can end early with every process reporting
// success (kubectl exits 0 when the exec stream is closed cleanly without a
// status, and tar accepts an archive cut at a file boundary), so the exit
// statuses alone prove nothing. The cost is one metadata walk per side.
#pragma once

#include <string>
#include <vector>

#include "host/command_runner.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_commands.h"
#include "volume/tree_listing.h"

namespace vrk::volume {

// The trees of one copy: roots relative to "/" in the transfer container
// and to localBase on the host, the same names on both sides.
struct CopiedTrees {
  std::string ns;
  std::string pod;
  std::vector<std::string> roots;
  std::string localBase;
};

enum class CopyDirection { toHost, toPod };

// Runs the copy (execCommand) and, when it succeeded, lists both sides
// (the pod's command logged as the copies are) and compares them. On
// success logs "Verified N entries, X in NS"; otherwise the error names the
// first differing path and both sides' counts.
Status copyVerified(const Pipeline& copy, const CopiedTrees& trees, CopyDirection direction,
                    const CopyHost& host, CommandRunner& runner, const logger::Logger& logger);

// The error of a copy whose listings differ, or success when they agree.
Status compareListings(const std::string& ns, const TreeListing& source, const TreeListing& destination);

}  // namespace vrk::volume
