#pragma once

#include "cli/command.h"
#include "cmd/options.h"
#include "util/error.h"

namespace vrk::cmd {

// Registers the five flags of a subcommand on its own flag set, bound to the
// option records, and sets the records to the defaults. Fails only when a
// flag name or letter is already taken on command.
Status addFlags(cli::Command& command, vrkOptions& options, pvcOptions& pvc);

}  // namespace vrk::cmd
