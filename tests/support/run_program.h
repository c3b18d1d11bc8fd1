// Runs a program as a child process and collects what it writes, for tests
// that check a built binary from the outside.
#pragma once

#include <string>
#include <vector>

namespace vrk::test {

struct ProgramResult {
  int exitStatus = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

enum class ChildStdout { captured, closed };

// Starts path with args (argv[0] is path) and the current environment,
// reads both output streams to their end and waits for the child.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         ChildStdout stdoutMode = ChildStdout::captured);

}  // namespace vrk::test
