/*
 * Holds a terminating signal inside its handler until another thread reports the release or the
 * patience runs out. The handler writes the signal's number to one pipe, which wakes the poller of
 * fd(), then polls the other, which released() writes to. This state is global because a handler
 * receives no object.
 */
#include "host/release_before_exit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <string>

namespace vrk::host {
namespace {

constexpr std::array<int, 4> heldSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler, which may use nothing else.
int noticePipe[2] = {-1, -1};
// Nothing reads this pipe, so a byte from released() stays: a signal that comes after it does not
// wait.
int releasePipe[2] = {-1, -1};
int patienceMs = 0;
int openError = 0;
std::array<struct sigaction, heldSignals.size()> savedActions{};
std::array<bool, heldSignals.size()> installedActions{};

void closePipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Only calls that are safe in a signal handler: the signal waits for the
// release, then meets the tool's former disposition once it returns.
void holdUntilReleased(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t written = ::write(noticePipe[1], &byte, 1);
  struct pollfd wait {
    releasePipe[0], POLLIN, 0
  };
  while (::poll(&wait, 1, patienceMs) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < heldSignals.size(); ++i) {
    // Only the signal that came gets its former disposition back. The raise below stays pending,
    // since sa_mask blocks the signal until the handler returns.
    if (heldSignals[i] == signo && installedActions[i]) ::sigaction(signo, &savedActions[i], nullptr);
  }
  ::raise(signo);
  errno = saved;
}

}  // namespace

ReleaseBeforeExit::ReleaseBeforeExit(std::chrono::milliseconds patience) {
  openError = 0;
  if (::pipe2(noticePipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(releasePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Saved before closePipe, whose close calls may change errno.
    openError = errno;
    closePipe(noticePipe);
    closePipe(releasePipe);
    return;
  }
  patienceMs = static_cast<int>(patience.count());
  struct sigaction action {};
  action.sa_handler = holdUntilReleased;
  sigemptyset(&action.sa_mask);
  // Blocks all four during the handler, so a second Ctrl-C cannot interrupt the wait on that
  // thread.
  for (int signo : heldSignals) sigaddset(&action.sa_mask, signo);
  for (std::size_t i = 0; i < heldSignals.size(); ++i) {
    ::sigaction(heldSignals[i], nullptr, &savedActions[i]);
    if (savedActions[i].sa_handler == SIG_IGN) continue;
    installedActions[i] = ::sigaction(heldSignals[i], &action, nullptr) == 0;
  }
}

ReleaseBeforeExit::~ReleaseBeforeExit() {
  // Dispositions go back before the pipes close, since the handler needs both.
  for (std::size_t i = 0; i < heldSignals.size(); ++i) {
    if (installedActions[i]) ::sigaction(heldSignals[i], &savedActions[i], nullptr);
    installedActions[i] = false;
  }
  closePipe(noticePipe);
  closePipe(releasePipe);
}

Status ReleaseBeforeExit::ready() const {
  if (noticePipe[0] < 0) return fail(std::string("cannot create a pipe: ") + ::strerror(openError));
  return {};
}

int ReleaseBeforeExit::fd() const {
  return noticePipe[0];
}

void ReleaseBeforeExit::released() {
  const unsigned char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(releasePipe[1], &byte, 1);
}

}  // namespace vrk::host
