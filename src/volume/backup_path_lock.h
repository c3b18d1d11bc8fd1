// One run per backup path at a time: a run holds an exclusive lock on the
// file .vrkctl.lock at the backup path's root from before it changes
// anything until it ends; the kernel releases it when the process dies. On
// a read-only file system without that file (a mounted archive, a
// read-only snapshot), where it cannot be made, the lock is held on the
// backup path's folder instead.
#pragma once

#include <optional>
#include <string>

#include "host/file_lock.h"
#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/host_tools.h"

namespace vrk::volume {

// What a run does when the backup path does not exist yet.
enum class MissingPath {
  create,  // a backup: the path is made, with the copies' privilege
  skip,    // a restore: nothing to hold (and nothing to restore)
};

// The lock, nullopt when the path is missing and skipped; an error naming
// the run that holds it ("the backup path B is in use by another run:
// process 1234, started 2026-12-17T20:55:03Z"), or what went wrong. The
// lock file and the path are made with the copies' privilege when needed.
Result<std::optional<host::FileLock>> lockBackupPath(const std::string& backupPath, MissingPath ifMissing,
                                                     const HostTools& tools, const logger::Logger& logger);

}  // namespace vrk::volume
