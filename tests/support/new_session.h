// Runs a program in a session of its own, for what depends on the terminal
// a program has or lacks: whether sudo may ask for a password, and where.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vrk::test {

enum class Terminal {
  none,    // no controlling terminal; standard input from /dev/null
  silent,  // a new pseudo-terminal as controlling terminal and standard
           // input, output and error, on which nobody ever types
};

inline void PrintTo(Terminal terminal, std::ostream* out) {
  *out << (terminal == Terminal::none ? "no terminal" : "a silent terminal");
}

struct SessionResult {
  int exitCode = -1;   // the exit code, or 128 + the signal that ended it
  bool ended = false;  // false: still running at the limit, and killed
  std::string out;     // with Terminal::silent, everything the terminal showed, "\r\n" read as "\n"
  std::string err;     // empty with Terminal::silent
};

// Runs argv (argv[0] looked up on PATH) with the environment changed by
// environment, as the leader of a new session, and reads what it writes so
// that it never blocks on a full pipe or terminal. At limit, the session's
// process group is killed.
SessionResult runInNewSession(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& environment, Terminal terminal,
                              std::chrono::seconds limit);

}  // namespace vrk::test
