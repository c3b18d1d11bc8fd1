// Runs a program as a child process and collects what it writes, for tests
// that check a built binary from the outside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vrk::test {

struct ProgramResult {
  int exitStatus = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// The child's standard output: a pipe read to its end, no descriptor at
// all, or a pipe whose reader has already gone (`vrkctl | true`).
enum class ChildStdout { captured, closed, readerGone };

// Starts path with args (argv[0] is path) and the current environment,
// SIGPIPE at its default, reads both output streams to their end and waits
// for the child.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         ChildStdout stdoutMode = ChildStdout::captured);

// True once no process has the id, or only its exit status is left for
// its parent to collect.
bool processGone(pid_t pid);

}  // namespace vrk::test
