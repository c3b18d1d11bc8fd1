#include "volume/staged_backup.h"

#include <filesystem>
#include <system_error>

#include "host/interrupt_guard.h"
#include "volume/backup_path_access.h"
#include "volume/copy_verification.h"
#include "volume/exec_command.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// True unless the path is known to be absent: a path that cannot be
// examined is treated as present, so that its command still runs and
// reports what is wrong.
bool present(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error) return error != std::errc::no_such_file_or_directory;
  return status.type() != std::filesystem::file_type::not_found;
}

// The error of a failed step, with the failure of the cleanup that
// followed it, if any.
Status failedWith(const Error& error, const Status& cleanup) {
  if (cleanup) return std::unexpected(error);
  return fail(error.message() + "; cleaning up failed too: " + cleanup.error().message());
}

// A run that was ended between moving the earlier copy aside and moving
// the new one in left the earlier copy beside the local directory: it goes
// back in place. Beside a complete local directory it is a leftover.
Status recoverInterruptedSwap(const BackupTarget& target, const CopyHost& host, CommandRunner& runner,
                              const logger::Logger& logger) {
  const std::string previous = previousDirectory(target.localDir);
  if (!present(previous)) return {};
  if (!present(target.localDir))
    return runStep(moveDirectory(host, previous, target.localDir), runner, logger);
  return runStep(removeTree(host, previous), runner, logger);
}

// Puts the staged copy in place of the earlier one. A failure leaves the
// earlier copy aside at worst, where recoverInterruptedSwap finds it.
Status swapIn(const BackupTarget& target, const std::string& staging, const CopyHost& host,
              CommandRunner& runner, const logger::Logger& logger) {
  const std::string staged = joinPath({staging, target.podDir});
  const std::string previous = previousDirectory(target.localDir);
  const bool hadCopy = present(target.localDir);
  if (hadCopy) {
    if (auto moved = runStep(moveDirectory(host, target.localDir, previous), runner, logger); !moved)
      return moved;
  }
  if (auto moved = runStep(moveDirectory(host, staged, target.localDir), runner, logger); !moved)
    return moved;
  if (hadCopy) return runStep(removeTree(host, previous), runner, logger);
  return {};
}

// The staging folder with the folders of the pod's paths in it, all closed
// to other users; tar fills them with the claims' folders. The local
// directory's parents, up to the backup path, are the tool's own.
Status makeStaging(const BackupTarget& target, const std::string& staging, const CopyHost& host,
                   CommandRunner& runner, const logger::Logger& logger) {
  const std::filesystem::path phase = std::filesystem::path(target.localDir).parent_path();
  const std::filesystem::path mnt = phase.parent_path();
  if (auto made =
          makeClosedFolders({mnt.parent_path().string(), mnt.string(), phase.string()}, host, runner, logger);
      !made)
    return made;
  std::vector<std::string> levels = {staging};
  for (const auto& element : std::filesystem::path(target.podDir))
    levels.push_back(joinPath({levels.back(), element.string()}));
  return runStep(makeDirectories(host, levels), runner, logger);
}

// The record of the copy's digests, beside the claims' copies in the
// staged folder, synced with its folder before the swap moves them.
Status placeRecord(const PrivateFile& record, const std::string& staged, const CopyHost& host,
                   CommandRunner& runner, const logger::Logger& logger) {
  if (auto copied = record.copyTo(joinPath({staged, digestRecordName}), host, runner, logger); !copied)
    return fail("cannot record the digests of the copy: " + copied.error().message());
  return runStep(hostCommand(host, {"sync", "--", staged}), runner, logger);
}

}  // namespace

Status stagedBackup(const BackupTarget& target, const CopyHost& host, CommandRunner& runner,
                    const logger::Logger& logger, SwapWatcher* watcher, CopyProgress* progress) {
  if (auto recovered = recoverInterruptedSwap(target, host, runner, logger); !recovered) return recovered;
  const std::string staging = stagingDirectory(target.localDir);
  if (present(staging)) {
    if (auto removed = runStep(removeTree(host, staging), runner, logger); !removed) return removed;
  }
  if (auto made = makeStaging(target, staging, host, runner, logger); !made) return made;

  // From here to the end a hang-up or an interrupt does not end the tool
  // between two steps: the step it falls in fails, or the next one does,
  // and the staging folder still goes.
  host::InterruptGuard guard;
  const auto copy = backupPipeline(host, target.ns, target.pod, target.mountPaths, staging);
  const CopiedTrees trees{target.ns, target.pod, target.mountPaths, staging};
  PrivateFile record("vrkctl-digests");
  auto verified = backupVerified(copy, trees, host, runner, logger, progress, &record);
  Status done = verified ? Status() : Status(std::unexpected(verified.error()));
  if (done) done = placeRecord(record, joinPath({staging, target.podDir}), host, runner, logger);
  if (done && watcher) done = watcher->replacing(*verified);
  if (done) done = swapIn(target, staging, host, runner, logger);
  if (done && watcher) done = watcher->replaced();
  if (done) done = guard.check();
  // A swap cut between its two renames leaves the earlier copy aside.
  Status cleanup = done ? Status() : recoverInterruptedSwap(target, host, runner, logger);
  if (cleanup) cleanup = runStep(removeTree(host, staging), runner, logger);
  if (!done) return failedWith(done.error(), cleanup);
  return cleanup;
}

}  // namespace vrk::volume
