// The process runner with real programs: pipes between the commands, the
// status of every command, the children's signal dispositions, an
// interruption that leaves nothing running, and held commands.
#include "host/process_runner.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/connection_support.h"
#include "support/eventually.h"
#include "support/fd_capture.h"
#include "support/outcome.h"
#include "support/run_program.h"

namespace vrk::host {
namespace {

using test::outcome;

// Runs the pipeline and returns its outcome with what it wrote on
// standard output.
std::pair<std::string, std::string> runCaptured(const Pipeline& pipeline) {
  test::FdCapture out(STDOUT_FILENO);
  ProcessRunner runner;
  const auto status = runner.run(pipeline);
  return {outcome(status), out.text()};
}

TEST(ProcessRunner, PipesEachCommandIntoTheNextAndTheLastToStandardOutput) {
  const auto [status, out] = runCaptured({{"printf", "b\\na\\nc\\n"}, {"sort"}, {"tr", "a-z", "A-Z"}});
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(out, "A\nB\nC\n");
}

TEST(ProcessRunner, TheFirstCommandReadsTheNullDevice) {
  const auto [status, out] = runCaptured({{"wc", "-c"}});
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(out, "0\n");
}

// A shell reports the status of a pipeline's last command only: a failing
// tar on the far side of a copy would go unnoticed.
TEST(ProcessRunner, EveryFailingCommandIsNamedWithItsStatusOrSignal) {
  struct Case {
    Pipeline pipeline;
    std::string error;
  };
  const Case cases[] = {
      {{{"printf", "x"}, {"sh", "-c", "cat >/dev/null; exit 3"}, {"cat"}},
       "sh -c 'cat >/dev/null; exit 3': exit status 3"},
      {{{"sh", "-c", "exit 2"}, {"cat"}}, "sh -c 'exit 2': exit status 2"},
      {{{"true"}, {"sh", "-c", "kill -TERM $$"}}, "sh -c 'kill -TERM $$': killed by SIGTERM"},
      {{{"sh", "-c", "exit 1"}, {"sh", "-c", "exit 4"}},
       "sh -c 'exit 1': exit status 1; sh -c 'exit 4': exit status 4"},
      {{{"no-such-program-for-vrkctl", "a b"}},
       "no-such-program-for-vrkctl 'a b': cannot start: No such file or directory"},
      {{{"true"}, {"no-such-program-for-vrkctl"}, {"cat"}},
       "no-such-program-for-vrkctl: cannot start: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(runCaptured(c.pipeline).first, c.error) << pipelineLine(c.pipeline);
}

// The tool may ignore SIGPIPE or block signals for itself; a child started
// like that would not die of a closed pipe as tar and kubectl expect.
TEST(ProcessRunner, ChildrenStartWithDefaultDispositionsAndNothingBlocked) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  ::sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t usr1, savedMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &savedMask);

  const auto [status, out] = runCaptured({{"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  const auto [piped, yesOut] = runCaptured({{"yes"}, {"head", "-c", "4"}});

  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  EXPECT_EQ(status, "ok");
  // Signals 1 to 31; the C library's own real-time signals are not ours.
  unsigned long long blocked = 1, ignored = 1;
  ASSERT_EQ(std::sscanf(out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << out;
  EXPECT_EQ(blocked & 0x7fffffffull, 0u) << out;
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << out;
  // yes dies of SIGPIPE once head is done, as in a shell; the runner says so.
  EXPECT_EQ(piped, "yes: killed by SIGPIPE");
  EXPECT_EQ(yesOut, "y\ny\n");
}

TEST(ProcessRunner, AStoppedCommandEndsThePipeline) {
  const auto [status, out] = runCaptured({{"sh", "-c", "kill -STOP $$"}, {"cat"}});
  EXPECT_EQ(status, "sh -c 'kill -STOP $$': stopped by SIGSTOP (it cannot use the terminal here)");
}

// SIGINT or SIGTERM while a copy runs ends every command with whatever it
// started itself, and the run reports the interruption.
TEST(ProcessRunner, AnInterruptionEndsTheWholePipeline) {
  for (int signo : {SIGINT, SIGTERM}) {
    test::TempDir dir;
    const std::string pidFile = dir / "grandchild";
    std::thread interrupter([&] {
      // The shell creates the file before it writes the number.
      test::pollUntil([&] { return test::readText(pidFile).ends_with("\n"); });
      ::kill(::getpid(), signo);
    });
    const Pipeline pipeline = {{"sh", "-c", "sleep 1000 & echo $! > " + pidFile + "; wait"}, {"cat"}};
    const auto started = std::chrono::steady_clock::now();
    ProcessRunner runner;
    const auto status = runner.run(pipeline);
    interrupter.join();

    EXPECT_EQ(outcome(status), std::string("interrupted by ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
                                   ", stopped: " + pipelineLine(pipeline));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    bool ended = false;
    for (int i = 0; i < 200 && !(ended = test::processGone(grandchild)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "sleep " << grandchild << " still runs";

    struct sigaction now {};
    ::sigaction(signo, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the disposition is back once the run is over";
  }
}

pid_t readPid(const std::string& path) {
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

// Held, a command runs at once but sees the end of its input only when
// released; what it writes is then captured.
TEST(ProcessRunner, AHeldCommandStartsAtOnceAndReadsToTheEndOfItsInputAtRelease) {
  test::TempDir dir;
  const std::string started = dir / "started";
  ProcessRunner runner;
  const auto held = runner.hold({"sh", "-c", "echo up > \"$1\"; cat; echo released", "sh", started});
  ASSERT_TRUE(
      test::eventually("the held command started", [&] { return test::readText(started) == "up\n"; }));
  const auto output = held->release();
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, "released\n");
}

// A held command that is never released (the copy before it failed) is
// ended with whatever it started, and collected.
TEST(ProcessRunner, ADroppedHeldCommandEndsWithWhatItStarted) {
  test::TempDir dir;
  const std::string pids = dir / "pids";
  ProcessRunner runner;
  auto held = runner.hold({"sh", "-c", "sleep 1000 & echo $$ $! > \"$1\"; cat; wait", "sh", pids});
  ASSERT_TRUE(
      test::eventually("the held command started", [&] { return test::readText(pids).ends_with("\n"); }));
  pid_t shell = 0, sleeper = 0;
  std::istringstream(test::readText(pids)) >> shell >> sleeper;
  held.reset();
  EXPECT_NE(::kill(shell, 0), 0) << "the held command is ended and collected";
  EXPECT_TRUE(test::eventually("the command it started is gone", [&] { return test::processGone(sleeper); }));
}

// Holding a connection open through a long copy can cost it; a held
// command that fails runs once more, and only its second failure counts.
TEST(ProcessRunner, AHeldCommandThatFailsRunsOnceMore) {
  test::TempDir dir;
  const std::string tries = dir / "tries";
  const Argv flaky = {"sh", "-c", "echo >> \"$1\"; [ $(wc -l < \"$1\") -gt 1 ] || exit 3; echo second", "sh",
                      tries};
  ProcessRunner runner;
  const auto output = runner.hold(flaky)->release();
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, "second\n");

  const auto failing = runner.hold({"sh", "-c", "echo >> \"$1\"; exit 4", "sh", tries})->release();
  EXPECT_EQ(outcome(failing), "sh -c 'echo >> \"$1\"; exit 4' sh " + tries + ": exit status 4");
  EXPECT_EQ(test::readText(tries), "\n\n\n\n");
}

// An interruption while the released command runs ends it and is not
// followed by a second try.
TEST(ProcessRunner, AnInterruptedHeldCommandIsNotRunAgain) {
  test::TempDir dir;
  const std::string tries = dir / "tries";
  const Argv argv = {"sh", "-c", "cat; echo $$ >> \"$1\"; exec sleep 1000", "sh", tries};
  ProcessRunner runner;
  const auto held = runner.hold(argv);
  std::thread interrupter([&] {
    test::pollUntil([&] { return test::readText(tries).ends_with("\n"); });
    ::kill(::getpid(), SIGINT);
  });
  const auto output = held->release();
  interrupter.join();
  EXPECT_EQ(outcome(output), "interrupted by SIGINT, stopped: " + pipelineLine({argv}));
  const pid_t first = readPid(tries);
  EXPECT_EQ(test::readText(tries), std::to_string(first) + "\n");
  EXPECT_TRUE(test::processGone(first));
}

// An interrupt while a command is held, between the commands run meanwhile,
// is not lost: the next run is interrupted at once.
TEST(ProcessRunner, AnInterruptWhileACommandIsHeldInterruptsTheNextRun) {
  ProcessRunner runner;
  {
    const auto held = runner.hold({"cat"});
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(outcome(runner.run({{"sleep", "1000"}})), "interrupted by SIGINT, stopped: sleep 1000");
  }
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the disposition is back once the held command is gone";
}

}  // namespace
}  // namespace vrk::host
