// Hard links between the copies of two claims: one file of the backup path
// that two claims would have to share. A claim is a file system of its own,
// so the transfer pod's tar cannot make the link ("Invalid cross-device
// link") and one claim stays incomplete after the wipe. A restore refuses
// such a copy before anything is touched.
#pragma once

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/copy_commands.h"
#include "volume/copy_verification.h"

namespace vrk::volume {

// An error naming two files of different claims' copies that are one file,
// when the restored part of local has such a pair; success otherwise. Lists
// only files with more than one link, and only when more than one claim is
// restored:
// [sudo -n] find ROOTS... -type f -links +1 -printf '%D %i %p\0'
Status refuseLinksAcrossClaims(const std::string& ns, const LocalCopy& local, const CopyHost& host,
                               CommandRunner& runner, const logger::Logger& logger);

}  // namespace vrk::volume
