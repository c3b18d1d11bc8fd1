// What keeps an interruption from leaving the run's claims in the cluster:
// between the steps that catch them (the copies), SIGINT, SIGTERM, SIGHUP
// and SIGQUIT keep their usual effect, but only once whatever the run holds
// in the cluster was given back by another thread.
#pragma once

#include <chrono>

#include "util/error.h"

namespace vrk::host {

// While an object lives (one at a time), each of those signals that the
// tool does not ignore stops the thread it reaches (the run's, when the
// other threads block them), wakes whoever polls fd(), and has its usual
// effect once released() is called, or after patience at the latest, so
// that a release that hangs cannot keep the tool alive. A catcher made
// meanwhile (a copy's) takes the signals over as usual while it lives.
class ReleaseBeforeExit {
 public:
  explicit ReleaseBeforeExit(std::chrono::milliseconds patience);
  ~ReleaseBeforeExit();
  ReleaseBeforeExit(const ReleaseBeforeExit&) = delete;
  ReleaseBeforeExit& operator=(const ReleaseBeforeExit&) = delete;

  // An error when the pipes could not be made; the signals then keep their
  // usual effect at once.
  Status ready() const;
  // Readable (POLLIN) once a signal came.
  int fd() const;
  // Lets the signal that came have its usual effect.
  void released();
};

}  // namespace vrk::host
