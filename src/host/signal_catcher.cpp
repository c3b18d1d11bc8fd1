#include "host/signal_catcher.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace vrk::host {
namespace {

int signalPipe[2] = {-1, -1};

// The catcher made last of those alive; each one links to the one around it.
SignalCatcher* innermost = nullptr;

// The first interrupt read from the pipe that no catcher has taken yet.
int untaken = 0;

void onSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// 0, or the errno of the one attempt to make the pipe.
int openSignalPipe() {
  static std::once_flag once;
  static int openError = 0;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) openError = errno;
  });
  return openError;
}

}  // namespace

bool isInterruptSignal(int signo) {
  return signo == SIGINT || signo == SIGTERM || signo == SIGHUP || signo == SIGQUIT;
}

std::string signalName(int signo) {
  if (const char* abbrev = ::sigabbrev_np(signo)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signo);
}

SignalCatcher::SignalCatcher(ChildEnds childEnds) {
  if (openSignalPipe() != 0) return;
  ready_ = true;
  drain();
  first_ = untaken;
  outer_ = innermost;
  innermost = this;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (signals_[i] == SIGCHLD && childEnds == ChildEnds::ignore) continue;
    ::sigaction(signals_[i], nullptr, &saved_[i]);
    if (isInterruptSignal(signals_[i]) && saved_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(signals_[i], &action, nullptr) == 0;
  }
}

SignalCatcher::~SignalCatcher() {
  if (!ready_) return;
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (installed_[i]) ::sigaction(signals_[i], &saved_[i], nullptr);
  }
  drain();
  innermost = outer_;
  // An outer catcher has noted it already and raises it in its turn.
  if (outer_ == nullptr && untaken != 0) ::raise(std::exchange(untaken, 0));
}

Status SignalCatcher::ready() const {
  if (!ready_) return fail(std::string("cannot create a pipe: ") + ::strerror(openSignalPipe()));
  return {};
}

int SignalCatcher::fd() const {
  return signalPipe[0];
}

int SignalCatcher::interruption() {
  if (!ready_) return 0;
  drain();
  if (first_ != 0) untaken = 0;
  return first_;
}

void SignalCatcher::drain() {
  unsigned char buffer[64];
  for (;;) {
    const ssize_t got = ::read(signalPipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (!isInterruptSignal(buffer[i])) continue;
      if (untaken == 0) untaken = buffer[i];
      for (SignalCatcher* catcher = innermost; catcher != nullptr; catcher = catcher->outer_) {
        if (catcher->first_ == 0) catcher->first_ = buffer[i];
      }
    }
  }
}

}  // namespace vrk::host
