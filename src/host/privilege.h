// How commands get the superuser's rights on the host: through sudo, unless
// the tool already runs as root. sudo never asks for a password on the way
// (-n): a command of a copy runs in the background, where a prompt would
// stop it, so a sudo that would ask fails at once with its own message.
#pragma once

#include "host/command_runner.h"

namespace vrk::host {

enum class Elevation { none, sudo };

// sudo unless the effective user is root.
Elevation elevationOfThisProcess();

// argv as it runs with elevation: "sudo" "-n" before it, or unchanged.
Argv elevated(Elevation elevation, Argv argv);

}  // namespace vrk::host
