// Who may reach the copies: the backup path holds every project's files and
// MongoDB's dump with their owners and modes kept, setuid programs and
// device nodes included, so its root is closed to every user but the one
// running the tool (and root), and so is every folder the tool makes in it.
// The root belongs to that user, so that the tool itself can take the lock,
// read the manifest and find the copies without sudo.
#pragma once

#include <string>
#include <vector>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/backup_path_lock.h"
#include "volume/host_tools.h"

namespace vrk::volume {

// Makes the backup path when it is missing and ifMissing says so (mode
// 0700, given to the tool's user when sudo made it); closes an existing
// root that others can enter (chmod go-rwx) and gives it to the tool's user
// when it cannot enter it otherwise, saying so in an info line. A root that
// cannot be closed is an error for a backup, which would put new copies in
// it, and a warning for a restore (a read-only snapshot, say).
Status closeBackupPath(const std::string& backupPath, MissingPath ifMissing, const HostTools& tools,
                       const logger::Logger& logger);

// Makes each folder that is missing, in order, mode 0700, by the tool
// itself (the backup path's root is its user's), or with sudo where an
// earlier version's folder lets only root in or a parent is missing
// (mkdir -p), then given to the tool's user.
Status makeClosedFolders(const std::vector<std::string>& folders, const CopyHost& host, CommandRunner& runner,
                         const logger::Logger& logger);

}  // namespace vrk::volume
