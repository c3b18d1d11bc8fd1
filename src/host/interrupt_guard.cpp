/*
 * Holds a SignalCatcher for the guard's lifetime and turns a caught signal into an error.
 */
#include "host/interrupt_guard.h"

#include "host/signal_catcher.h"

namespace vrk::host {

InterruptGuard::InterruptGuard() : catcher_(std::make_unique<SignalCatcher>(ChildEnds::ignore)) {}

// Defaulted here, where SignalCatcher is complete, as unique_ptr needs to delete it.
InterruptGuard::~InterruptGuard() = default;

int InterruptGuard::interruption() {
  return catcher_->interruption();
}

Status InterruptGuard::check() {
  if (const int signo = interruption(); signo != 0) return interrupted(signo);
  return {};
}

Status interrupted(int signo) {
  return fail("interrupted by " + signalName(signo));
}

}  // namespace vrk::host
