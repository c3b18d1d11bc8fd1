// The command tree of vrkctl: the root and its `backup` and `restore`
// subcommands, whose flags and run handlers share the two option records.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/options.h"
#include "util/error.h"

namespace vrk::cmd {

// The root: no flags of its own, no run handler; it silences the parser's
// own error and usage output for the whole tree, so that the entry point's
// log line is the only report of a failure.
std::unique_ptr<cli::Command> newRootCommand();
// Each subcommand's run handler captures both records by reference.
std::unique_ptr<cli::Command> newBackupCommand(vrkOptions& options, pvcOptions& pvc);
std::unique_ptr<cli::Command> newRestoreCommand(vrkOptions& options, pvcOptions& pvc);

// The whole tree: root, then backup and restore with their flags, attached
// in that order. Fails only when a flag cannot be registered.
Result<std::unique_ptr<cli::Command>> newCommandTree(vrkOptions& options, pvcOptions& pvc);

}  // namespace vrk::cmd
