// Keeping the tool alive through a sequence of steps that must not be cut
// between two of them (a copy, its listings, their comparison, the moves
// that put it in place), so that the steps can end cleanly and say why.
#pragma once

#include <memory>

#include "util/error.h"

namespace vrk::host {

class SignalCatcher;

// While a guard lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT (each one unless
// the tool ignores it) are caught instead of ending the tool:
// - a command the runner runs meanwhile is ended by one as usual, and one
//   that came while no command ran ends the next command the runner starts
//   at once (its error says "interrupted by SIGHUP, stopped: ...");
// - interruption() or check() tells whether one came, whether or not a
//   command's run reported it already, and takes it;
// - one that nobody took (neither a run nor the guard) is raised again
//   when the guard goes, with the tool's former dispositions back, so it
//   then has its usual effect.
// Guards nest with each other and with the runner's own catching, on one
// thread, each one gone before the one around it. When the signals cannot
// be caught (no pipe could be made), they keep their usual effect.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The first of those signals that came since the guard was made, 0 when
  // none.
  int interruption();

  // interrupted(interruption()) when one came, success otherwise.
  Status check();

 private:
  std::unique_ptr<SignalCatcher> catcher_;
};

// The error of an interruption of the tool by signo: "interrupted by SIGHUP".
Status interrupted(int signo);

}  // namespace vrk::host
