// The run layer's settings from the two option records.
#pragma once

#include "cmd/options.h"
#include "run/run_settings.h"

namespace vrk::cmd {

inline run::RunSettings runSettings(const vrkOptions& options, const pvcOptions& pvc) {
  return {.volumeSizeInGo = options.volumeSizeInGo,
          .debugMode = options.debugMode,
          .commonNamespace = options.commonNamespace,
          .backupPath = pvc.backupPath,
          .project = pvc.project,
          .waits = {}};
}

}  // namespace vrk::cmd
