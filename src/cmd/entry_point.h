#pragma once

#include <string>
#include <vector>

namespace vrk::cmd {

// Exit status when start-up itself fails, before anything can be logged.
inline constexpr int kStartupFailureStatus = 2;

// Runs vrkctl on args (the command line without the program name) and
// returns the process's exit status: 0 on success or after help, 1 after
// logging the error of a failed parse or run, kStartupFailureStatus when
// start-up fails (the reason on standard error).
int entryPoint(const std::vector<std::string>& args);

}  // namespace vrk::cmd
