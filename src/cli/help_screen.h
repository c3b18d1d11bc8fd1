// The help screens of a command tree, as text.
#pragma once

#include <string>

#include "cli/command.h"

namespace vrk::cli {

// The command's long text (its short text when it has none) without trailing
// white space, an empty line, then its usage screen.
std::string helpScreen(const Command& command);

// The blocks "Usage:", "Available Commands:" (with subcommands), "Flags:"
// and, with subcommands, the line that points to their help; one empty line
// between blocks, a line feed at the end.
std::string usageScreen(const Command& command);

}  // namespace vrk::cli
