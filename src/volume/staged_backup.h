// A namespace's backup that replaces its earlier copy only when it is
// complete: tar extracts into a staging directory beside the namespace's
// local directory, and the staged copy is renamed into place once every
// command of the copy succeeded. After a failure or an interruption the
// earlier copy is untouched and the staging directory is gone.
#pragma once

#include <string>
#include <vector>

#include "host/command_runner.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_commands.h"
#include "volume/copy_progress.h"
#include "volume/listing_summary.h"

namespace vrk::volume {

struct BackupTarget {
  std::string ns;
  std::string pod;                      // the transfer pod
  std::vector<std::string> mountPaths;  // what tar archives in the pod
  std::string podDir;                   // their parent, relative: mnt/{subPath}/{namespace}
  std::string localDir;                 // where podDir's copy belongs on the host
};

// Told around the swap that puts a verified copy in place, within the
// same guard against interruptions: a record of the copies can then say,
// whenever the run stops, which copy is in place.
class SwapWatcher {
 public:
  virtual ~SwapWatcher() = default;
  // Before the earlier copy moves aside; an error keeps it in place.
  virtual Status replacing(const ListingSummary& copy) = 0;
  // Once the new copy is in place.
  virtual Status replaced() = 0;
};

// Runs the copy (logged as execCommand logs it, its bytes counted for
// progress when there is an observer), verifies it (a copy whose listings
// differ fails like any other) and puts it in place, telling watcher when
// there is one. File commands run through runner too, under sudo when host
// says so, since an earlier copy holds files of any owner.
Status stagedBackup(const BackupTarget& target, const CopyHost& host, CommandRunner& runner,
                    const logger::Logger& logger, SwapWatcher* watcher = nullptr,
                    CopyProgress* progress = nullptr);

}  // namespace vrk::volume
