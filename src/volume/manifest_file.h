// The manifest's file at the root of a backup path. It is read in process
// (written readable to all) and replaced with the copies' privilege, since
// the backup path may be writable by root alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/backup_manifest.h"
#include "volume/copy_commands.h"

namespace vrk::volume {

inline constexpr std::string_view manifestFileName = "vrkctl-manifest.json";

// {backupPath}/vrkctl-manifest.json
std::string manifestPath(std::string_view backupPath);

// The backup path's manifest, nullopt when it holds none; an error naming
// the file when it cannot be read or is not a manifest.
Result<std::optional<BackupManifest>> readManifest(const std::string& backupPath);

// Replaces the file so that a reader finds the earlier manifest or this
// one, whatever happens meanwhile: the new text is written beside it,
// synced, renamed over it and the backup path synced. Through sudo, that is
// a private temporary file copied beside the manifest (dd conv=fsync),
// renamed (mv) and synced (sync); the tool as root writes it itself. An
// error names the file.
Status writeManifest(const BackupManifest& manifest, const std::string& backupPath, const CopyHost& host,
                     CommandRunner& runner, const logger::Logger& logger);

}  // namespace vrk::volume
