// The signals vrkctl handles differently from the default, and how a child
// process gets the default back.
//
// vrkctl ignores SIGPIPE: a closed standard output (`vrkctl backup | head`)
// must make a write fail, which the logger reports, rather than end the
// process mid-run. Programs it starts (credential plug-ins, copy pipelines)
// expect the default: `tar` piped into a reader that stops must end.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <array>

namespace vrk {

// Every signal whose disposition the tool changes for itself.
inline constexpr std::array<int, 1> changedSignals = {SIGPIPE};

// Called once at start: a write to a closed pipe or socket then fails with
// EPIPE instead of killing the process.
inline void ignoreChangedSignals() {
  for (const int signal : changedSignals) ::signal(signal, SIG_IGN);
}

// Spawn attributes that give a child process the default disposition of the
// changed signals and an empty signal mask, whatever the tool has set.
class ChildSignals {
 public:
  ChildSignals() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (const int signal : changedSignals) ::sigaddset(&defaults, signal);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ChildSignals() { ::posix_spawnattr_destroy(&attributes_); }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  // The child leads a process group of its own, so that it can be killed
  // with every process it starts.
  void inNewProcessGroup() {
    short flags = 0;
    ::posix_spawnattr_getflags(&attributes_, &flags);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }

  // For posix_spawn's attribute argument.
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace vrk
