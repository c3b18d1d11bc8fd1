#pragma once

#include "cmd/options.h"
#include "util/error.h"

namespace vrk::cmd {

// The run handler of `backup`.
Status runBackup(vrkOptions& options, pvcOptions& pvc);

}  // namespace vrk::cmd
