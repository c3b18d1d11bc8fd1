// The mechanism behind every interruption of the tool: the signals that
// would end it are caught for a while and noted instead, and the waiting
// loops of the process runner poll for them.
#pragma once

#include <signal.h>

#include <array>
#include <string>

#include "util/error.h"

namespace vrk::host {

// The signals that interrupt the tool: SIGINT, SIGTERM, SIGHUP, SIGQUIT.
bool isInterruptSignal(int signo);

// "SIGHUP"; "signal N" for a number without a name.
std::string signalName(int signo);

// Whether a catcher also catches SIGCHLD, as a wake-up for a loop that
// waits for children.
enum class ChildEnds { wake, ignore };

// Catches the interrupting signals (and SIGCHLD when asked) while alive; an
// interrupting signal the tool ignores is left alone. The handler only
// writes the signal's number into a pipe that fd() reads, so that a loop
// polling it cannot miss one between a check and a wait.
//
// Catchers nest, on one thread, each one gone before the one around it:
// - an interrupt that an outer one caught and nobody took yet counts for an
//   inner one made later (a run started after a stray interrupt is
//   interrupted at once);
// - an interrupt an inner one notes is noted by every outer one too, so an
//   outer one tells of it even when an inner one took it;
// - an interrupt nobody took when the outermost one goes is raised again
//   once the former dispositions are back, so that it has its usual effect.
class SignalCatcher {
 public:
  explicit SignalCatcher(ChildEnds childEnds);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  // An error when the pipe could not be made; the catcher then catches
  // nothing and the signals keep their usual effect.
  Status ready() const;

  // The read end of the pipe the handler writes to; poll it for POLLIN.
  int fd() const;

  // The first interrupt noted since the catcher came, 0 when none. A
  // non-zero answer takes whatever interrupt was waiting to be taken.
  int interruption();

 private:
  // Reads what the handler wrote; each interrupt is noted by every catcher
  // alive and waits to be taken.
  static void drain();

  static constexpr std::array<int, 5> signals_ = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

  std::array<struct sigaction, signals_.size()> saved_{};
  std::array<bool, signals_.size()> installed_{};
  bool ready_ = false;
  int first_ = 0;
  SignalCatcher* outer_ = nullptr;
};

}  // namespace vrk::host
