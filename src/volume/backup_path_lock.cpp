#include "volume/backup_path_lock.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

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

// Whether the path lies on a file system mounted read-only (a mounted
// archive, a read-only snapshot or bind mount); false when it cannot be
// told, so that creating the lock file says what is wrong.
bool onReadOnlyMount(const std::string& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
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
  // Every run on the path takes the same object: the lock file where there
  // is one or one can be made; on a read-only file system that holds none,
  // the backup path's folder itself.
  std::string path = joinPath({backupPath, ".vrkctl.lock"});
  auto target = host::FileLock::Target::file;
  if (absent(path)) {
    if (onReadOnlyMount(backupPath)) {
      logger->Debugf("The backup path %s is read-only: its folder is locked in place of %s", backupPath,
                     path);
      path = backupPath;
      target = host::FileLock::Target::directory;
    } else if (auto made = runStep(hostCommand(tools.host, {"touch", "--", path}), *tools.runner, logger);
               !made) {
      return std::unexpected(made.error());
    }
  }
  auto taken = host::FileLock::take(path, target);
  if (!taken) return std::unexpected(taken.error());
  if (auto* busy = std::get_if<host::FileLock::Busy>(&*taken)) return fail(inUse(backupPath, *busy));
  return std::optional(std::move(std::get<host::FileLock>(*taken)));
}

}  // namespace vrk::volume
