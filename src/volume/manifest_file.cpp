/*
 * Reads and replaces the manifest file at the root of a backup path. Reading tells an absent file,
 * which is no error, from one that cannot be read or parsed. Writing turns the manifest into text
 * once, then takes one of two routes by the host's elevation: putFile in process, or a private
 * temporary file that dd, mv and sync carry into place as separate commands. Both routes aim at
 * the same path and their failures get the same prefix.
 */
#include "volume/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/errno_text.h"
#include "util/read_file.h"
#include "util/replace_file.h"
#include "util/write_all.h"
#include "volume/exec_command.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// A file of the tool's own in the temporary directory, gone with the
// object: sudo's commands can read it, and the tool, not being root, writes
// nothing of the backup path itself.
class PrivateFile {
 public:
  PrivateFile() {
    // mkostemp overwrites the XXXXXX in path_ itself, so afterwards path_ names the file really
    // created.
    path_ = (std::filesystem::temp_directory_path() / "vrkctl-manifest-XXXXXX").string();
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    // An empty path_ keeps the destructor from unlinking the bare template name, which this object
    // never created.
    if (fd_ < 0) path_.clear();
  }
  ~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  Status write(std::string_view text) {
    if (fd_ < 0) return fail("cannot create a temporary file: " + errnoText(errno));
    if (auto written = writeAll(fd_, text); !written)
      return fail("cannot write " + path_ + ": " + written.error().message());
    // mkostemp creates the file with mode 0600, so the wider mode has to be set explicitly.
    if (::fchmod(fd_, 0644) != 0) return fail("cannot make " + path_ + " readable: " + errnoText(errno));
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// dd conv=fsync, mv and sync, with the copies' privilege.
Status writeThroughCommands(const std::string& text, const std::string& backupPath, const CopyHost& host,
                            CommandRunner& runner, const logger::Logger& logger) {
  const std::string path = manifestPath(backupPath);
  // The temporary lies in the same directory as the manifest, so that mv is a rename within one
  // file system and not a copy. One left by a failed run is truncated by the next dd.
  const std::string temporary = joinPath({backupPath, "." + std::string(manifestFileName) + ".tmp"});
  PrivateFile file;
  Status done = file.write(text);
  if (done) {
    // Each step runs only if the one before succeeded: a failed dd never reaches mv, and the
    // manifest in place stays as it was.
    done = runStep(
        hostCommand(host, {"dd", "if=" + file.path(), "of=" + temporary, "conv=fsync", "status=none"}),
        runner, logger);
  }
  // With -T the target is taken as the file itself: a directory of that name makes mv fail instead
  // of receiving the file inside it.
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
  // Only ENOENT counts as no manifest; other lstat errors go on to readFile. As lstat does not
  // follow links, a dangling symbolic link is a read error and not an absent manifest.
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
