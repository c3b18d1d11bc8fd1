// A signal between the copies ends the tool as usual, but only once another
// thread gave back what the run holds; each case runs in a child process,
// which the signal ends.
#include "host/release_before_exit.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace vrk::host {
namespace {

using namespace std::chrono_literals;

// Runs body in a child and returns how the child ended, and what it wrote
// to the descriptor it got.
struct ChildEnd {
  int status = 0;
  std::string written;
};

template <class Body>
ChildEnd inChild(Body body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // SIGQUIT leaves no core behind.
    const struct rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::close(out[0]);
    body(out[1]);
    ::_exit(0);
  }
  ::close(out[1]);
  ChildEnd end;
  char buffer[64];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) end.written.append(buffer, got);
  ::close(out[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

void say(int fd, std::string_view text) {
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
}

// A thread with the signals blocked, as the run's renewer is, that releases
// when woken.
std::thread releaser(ReleaseBeforeExit& hold, int out) {
  sigset_t all, former;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &former);
  std::thread thread([&hold, out] {
    struct pollfd woken {
      hold.fd(), POLLIN, 0
    };
    ::poll(&woken, 1, 30000);
    say(out, "released;");
    hold.released();
  });
  ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  return thread;
}

TEST(ReleaseBeforeExitTest, SignalEndsTheToolAfterTheRelease) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const ChildEnd end = inChild([signo](int out) {
      ReleaseBeforeExit hold(30s);
      if (!hold.ready()) return;
      std::thread thread = releaser(hold, out);
      thread.detach();
      ::raise(signo);
      say(out, "went on;");
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signo) << strsignal(signo);
    EXPECT_EQ(end.written, "released;") << "the thread that got the signal stops until the release";
  }
}

TEST(ReleaseBeforeExitTest, ReleaseThatNeverComesStopsNobodyPastPatience) {
  const ChildEnd end = inChild([](int out) {
    ReleaseBeforeExit hold(50ms);
    ::raise(SIGTERM);
    say(out, "went on;");
  });
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM);
  EXPECT_EQ(end.written, "");
}

TEST(ReleaseBeforeExitTest, IgnoredSignalStaysIgnoredAndTheFormerDispositionsComeBack) {
  const ChildEnd end = inChild([](int out) {
    ::signal(SIGHUP, SIG_IGN);
    {
      ReleaseBeforeExit hold(50ms);
      ::raise(SIGHUP);
      say(out, "ignored;");
    }
    ::raise(SIGTERM);
    say(out, "went on;");
  });
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM);
  EXPECT_EQ(end.written, "ignored;") << "SIGTERM had its usual effect at once once the object went";
}

}  // namespace
}  // namespace vrk::host
