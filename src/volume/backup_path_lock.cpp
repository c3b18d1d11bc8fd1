/*
 * Takes the lock in a fixed order: make the backup path if the caller wants it, create the lock
 * file if it is absent, then try the lock and word a busy result as an error. The path and the
 * file are made by commands run through the tools' runner, while the lock is taken by this process
 * itself.
 */
#include "volume/backup_path_lock.h"

#include <sys/stat.h>

#include <cerrno>

#include "volume/exec_command.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

bool absent(const std::string& path) {
  struct stat info {};
  // Only ENOENT counts as absent, so a path that cannot be examined is treated as present. lstat
  // does not follow links, so a dangling one is present too.
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string inUse(const std::string& backupPath, const host::FileLock::Busy& busy) {
  std::string text = "the backup path " + backupPath + " is in use by another run";
  if (busy.holder) {
    text += ": process " + std::to_string(busy.holder->pid);
    if (!busy.holder->started.empty()) text += ", started " + busy.holder->started;
  }
  return text;
}

}  // namespace

Result<std::optional<host::FileLock>> lockBackupPath(const std::string& backupPath, MissingPath ifMissing,
                                                     const HostTools& tools, const logger::Logger& logger) {
  if (absent(backupPath)) {
    if (ifMissing == MissingPath::skip) return std::nullopt;
    if (auto made = runStep(makeDirectory(tools.host, backupPath), *tools.runner, logger); !made)
      return std::unexpected(made.error());
  }
  const std::string path = joinPath({backupPath, ".vrkctl.lock"});
  if (absent(path)) {
    if (auto made = runStep(hostCommand(tools.host, {"touch", "--", path}), *tools.runner, logger); !made)
      return std::unexpected(made.error());
  }
  auto taken = host::FileLock::take(path);
  if (!taken) return std::unexpected(taken.error());
  if (auto* busy = std::get_if<host::FileLock::Busy>(&*taken)) return fail(inUse(backupPath, *busy));
  return std::optional(std::move(std::get<host::FileLock>(*taken)));
}

}  // namespace vrk::volume
