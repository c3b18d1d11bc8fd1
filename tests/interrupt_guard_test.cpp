// The interrupt guard with real signals and commands: what comes between
// two commands, and what becomes of it when the guard goes.
#include "host/interrupt_guard.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "host/signal_catcher.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace vrk::host {
namespace {

using test::outcome;

volatile sig_atomic_t deliveries = 0;

void countDelivery(int) {
  deliveries = deliveries + 1;
}

// Counts the deliveries of signo while alive, in place of its usual effect,
// which would end the test.
class CountedSignal {
 public:
  explicit CountedSignal(int signo) : signo_(signo) {
    deliveries = 0;
    struct sigaction action {};
    action.sa_handler = countDelivery;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo_, &action, &saved_);
  }
  ~CountedSignal() { ::sigaction(signo_, &saved_, nullptr); }
  CountedSignal(const CountedSignal&) = delete;
  CountedSignal& operator=(const CountedSignal&) = delete;

  int count() const { return deliveries; }

 private:
  int signo_;
  struct sigaction saved_ {};
};

// A hang-up or an interrupt ends the command that runs when it comes, or,
// when it comes between two steps of a copy, the next command before it
// starts. Either way the guard reports it although that run took it, and
// it does not strike again when the guard goes.
TEST(InterruptGuard, ASignalEndsACommandAndIsTheGuardsToReport) {
  for (const bool between : {true, false}) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(signalName(signo) + (between ? " between commands" : " during a command"));
      test::TempDir dir;
      const Argv argv = {"sh", "-c",
                         "echo > \"$1\"; kill -" + std::to_string(signo) + " $PPID; exec sleep 1000", "sh",
                         dir / "started"};
      const CountedSignal counted(signo);
      {
        InterruptGuard guard;
        EXPECT_EQ(guard.interruption(), 0);
        if (between) ::kill(::getpid(), signo);
        EXPECT_EQ(counted.count(), 0) << "caught by the guard";
        ProcessRunner runner;
        EXPECT_EQ(outcome(runner.run({argv})),
                  "interrupted by " + signalName(signo) + ", stopped: " + pipelineLine({argv}));
        EXPECT_EQ(outcome(guard.check()), "interrupted by " + signalName(signo));
      }
      EXPECT_EQ(counted.count(), 0) << "raised again although taken";
      EXPECT_EQ(std::filesystem::exists(dir / "started"), !between) << "whether the command started";
    }
  }
}

// Whether the guard's user took the signal decides whether it has its
// usual effect once the steps are over.
TEST(InterruptGuard, ASignalNobodyTookIsRaisedAgainWhenTheGuardGoes) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    const CountedSignal counted(SIGHUP);
    {
      InterruptGuard guard;
      ::kill(::getpid(), SIGHUP);
      if (taken) {
        EXPECT_EQ(guard.interruption(), SIGHUP);
      }
    }
    EXPECT_EQ(counted.count(), taken ? 0 : 1);
  }
}

}  // namespace
}  // namespace vrk::host
