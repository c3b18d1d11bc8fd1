#pragma once

#include "cmd/options.h"
#include "util/error.h"

namespace vrk::cmd {

// The run handler of `restore`.
Status runRestore(vrkOptions& options, pvcOptions& pvc);

}  // namespace vrk::cmd
