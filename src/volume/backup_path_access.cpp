/*
 * Creates or tightens the folders of a backup path so that they belong to the tool's user and are
 * closed to others. closeBackupPath handles the root, and makeClosedFolders makes further folders
 * with a plain mkdir where that works. Both turn to makeForTheUser when a folder has to be made by
 * command, and neither goes on after a failed step.
 */
#include "volume/backup_path_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include <fmt/format.h>

#include "util/errno_text.h"
#include "volume/exec_command.h"

namespace vrk::volume {
namespace {

std::string ownerArgument() {
  return fmt::format("{}:{}", ::getuid(), ::getgid());
}

// Makes folder with sudo (mode 0700) and gives it to the tool's user.
Status makeForTheUser(const std::string& folder, const CopyHost& host, CommandRunner& runner,
                      const logger::Logger& logger, std::initializer_list<std::string_view> mkdirOptions) {
  Argv mkdir = {"mkdir"};
  mkdir.insert(mkdir.end(), mkdirOptions.begin(), mkdirOptions.end());
  // The "--" ends the options, so a folder name starting with a dash stays a name. With -p the
  // mode applies to the last folder only, not to parents made on the way.
  mkdir.insert(mkdir.end(), {"-m", "0700", "--", folder});
  if (auto made = runStep(hostCommand(host, std::move(mkdir)), runner, logger); !made) return made;
  if (host.elevation == Elevation::none) return {};
  return runStep(hostCommand(host, {"chown", ownerArgument(), "--", folder}), runner, logger);
}

}  // namespace

Status closeBackupPath(const std::string& backupPath, MissingPath ifMissing, const HostTools& tools,
                       const logger::Logger& logger) {
  struct stat info {};
  if (::stat(backupPath.c_str(), &info) != 0) {
    // Only ENOENT counts as missing; another error, such as EACCES, fails the call even with
    // MissingPath::skip.
    if (errno != ENOENT) return fail("cannot use the backup path " + backupPath + ": " + errnoText(errno));
    if (ifMissing == MissingPath::skip) return {};
    return makeForTheUser(backupPath, tools.host, *tools.runner, logger, {"-p"});
  }
  if (!S_ISDIR(info.st_mode)) return fail("cannot use the backup path " + backupPath + ": not a directory");
  // Closed to others, the root must still let the tool's user in.
  const bool open = (info.st_mode & 077) != 0;
  // An open folder of another owner changes hands even if access succeeds now: root's 0750 may
  // admit the user through its group, but chmod makes it 0700, which no longer does.
  const bool give = tools.host.elevation == Elevation::sudo && info.st_uid != ::getuid() &&
                    (open || ::access(backupPath.c_str(), R_OK | W_OK | X_OK) != 0);
  if (!open && !give) return {};
  logger->Infof("The backup path %s (mode %04o, owner %d) is made user %d's and closed to other users",
                backupPath, info.st_mode & 07777, info.st_uid, ::getuid());
  std::vector<Argv> commands;
  if (open) commands.push_back(hostCommand(tools.host, {"chmod", "go-rwx", "--", backupPath}));
  if (give) commands.push_back(hostCommand(tools.host, {"chown", ownerArgument(), "--", backupPath}));
  for (const Argv& command : commands) {
    auto done = runStep(command, *tools.runner, logger);
    if (done) continue;
    // With MissingPath::skip a failed step is only a warning, and a chown still due after a failed
    // chmod is not tried.
    if (ifMissing == MissingPath::create) return done;
    logger->Warnf("The backup path %s stays as it is: %s", backupPath, done.error().message());
    return {};
  }
  return {};
}

Status makeClosedFolders(const std::vector<std::string>& folders, const CopyHost& host, CommandRunner& runner,
                         const logger::Logger& logger) {
  // A parent listed before its child lets the plain mkdir do for both; a missing parent gives
  // ENOENT and leads to the mkdir command.
  for (const std::string& folder : folders) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // A folder an earlier version made with sudo, in which the tool's user
    // cannot make one itself, or a parent missing: made as a backup path's
    // root is.
    if (errno != EACCES && errno != ENOENT) return fail("cannot make " + folder + ": " + errnoText(errno));
    if (auto made = makeForTheUser(folder, host, runner, logger, {"-p"}); !made) return made;
  }
  return {};
}

}  // namespace vrk::volume
