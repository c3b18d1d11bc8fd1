/*
 * Reads and replaces the manifest of a backup path, turning its text into a BackupManifest and
 * back. Reading tells an absent file from one that cannot be used. Writing takes one of two routes
 * by the host's elevation: putFile in process, or a private temporary file put in place by
 * commands.
 */
#include "volume/manifest_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/read_file.h"
#include "util/replace_file.h"
#include "volume/exec_command.h"
#include "volume/private_file.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// dd conv=fsync, mv and sync, with the copies' privilege.
Status writeThroughCommands(const std::string& text, const std::string& backupPath, const CopyHost& host,
                            CommandRunner& runner, const logger::Logger& logger) {
  const std::string path = manifestPath(backupPath);
  // Beside the manifest, as .vrkctl-manifest.json.tmp, so that mv renames within one folder and a
  // reader never meets half a text.
  const std::string temporary = joinPath({backupPath, "." + std::string(manifestFileName) + ".tmp"});
  PrivateFile file("vrkctl-manifest");
  // Each step runs only if the one before succeeded: after a failed dd there is no mv, and the
  // earlier manifest stays.
  Status done = file.append(text);
  if (done) done = file.copyTo(temporary, host, runner, logger);
  // With -T, mv fails if path is a directory instead of moving the file into it.
  if (done) done = runStep(hostCommand(host, {"mv", "-T", "--", temporary, path}), runner, logger);
  if (done) done = runStep(hostCommand(host, {"sync", "--", joinPath({backupPath})}), runner, logger);
  return done;
}

}  // namespace

std::string manifestPath(std::string_view backupPath) {
  return joinPath({backupPath, manifestFileName});
}

Result<std::optional<BackupManifest>> readManifest(const std::string& backupPath) {
  const std::string path = manifestPath(backupPath);
  struct stat info {};
  // Only ENOENT means no manifest. lstat does not follow links, so a dangling one goes on to
  // readFile and does not pass for an absent manifest.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  auto text = readFile(path);
  if (!text) return fail("cannot read the backup's manifest: " + text.error().message());
  auto manifest = parseManifest(*text);
  if (!manifest) return fail("cannot read the backup's manifest " + path + ": " + manifest.error().message());
  return std::optional(std::move(*manifest));
}

Status writeManifest(const BackupManifest& manifest, const std::string& backupPath, const CopyHost& host,
                     CommandRunner& runner, const logger::Logger& logger) {
  const std::string path = manifestPath(backupPath);
  const std::string text = manifestText(manifest);
  // Without sudo the commands would have the tool's own rights, and three
  // processes per write cost more than the write.
  const Status done = host.elevation == host::Elevation::none
                          ? putFile(path, text, 0644)
                          : writeThroughCommands(text, backupPath, host, runner, logger);
  if (!done) return fail("cannot write the backup's manifest " + path + ": " + done.error().message());
  return {};
}

}  // namespace vrk::volume
