// Values fixed when the tool is built: the worker image, the wait parameters
// and the names of the cluster objects and directories the runs use. Equal
// values with different roles are separate constants on purpose.
#pragma once

#include <string_view>

#include "util/build_settings.h"

namespace vrk::run {

inline constexpr std::string_view VRKImageName = settings::VRKImageName;

// Every bounded wait polls at most waitingMaxTry times, waitingDelay seconds
// apart: about 30 minutes.
inline constexpr int waitingMaxTry = 360;
inline constexpr int waitingDelay = 5;

inline constexpr std::string_view backupMode = "backup";
inline constexpr std::string_view restoreMode = "restore";

// Worker pod: prefix + "-" + mode; scratch volume: prefix + "-" + backupMode
// in both subcommands.
inline constexpr std::string_view vrkNamePrefix = "vrk";
inline constexpr std::string_view transferPodName = "transfer";

// Sub-directories of the backup path for the platform and project phases.
inline constexpr std::string_view vrkSubDir = "vrk";
inline constexpr std::string_view projectsPvcSubDir = "projects-pvc";

inline constexpr std::string_view scratchStorageClass = "common-storageclass";
inline constexpr std::string_view workerServiceAccount = "sa-dravix-deploy";

inline constexpr std::string_view mongodbDeploymentName = "dravix-common-mongodb";
inline constexpr std::string_view mongodbAppLabel = "mongodb";

}  // namespace vrk::run
