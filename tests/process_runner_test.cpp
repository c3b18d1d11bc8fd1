// The process runner with real programs: pipes between the commands, the
// status of every command, the children's signal dispositions, an
// interruption that leaves nothing running, output streamed to a sink, held
// commands, the bytes counted between the first two commands, and commands
// run in the foreground.
#include "host/process_runner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "host/signal_catcher.h"
#include "support/child_as_user.h"
#include "support/connection_support.h"
#include "support/env_guard.h"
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

pid_t readPid(const std::string& path) {
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  return pid;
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

// The tool reads tar's warnings: they must not come translated, whatever
// the operator's locale; everything else of the environment passes.
TEST(ProcessRunner, ChildrenSpeakTheCLocaleWithTheRestOfTheToolsEnvironment) {
  const test::EnvGuard all("LC_ALL", "de_DE.UTF-8");
  const test::EnvGuard lang("LANG", "de_DE.UTF-8");
  const test::EnvGuard own("VRK_RUNNER_TEST", "kept");
  const auto [status, out] =
      runCaptured({{"sh", "-c", "echo \"$LC_ALL $LANG $VRK_RUNNER_TEST\"; env | grep -c '^LC_ALL='"}});
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(out, "C de_DE.UTF-8 kept\n1\n");
}

TEST(ProcessRunner, AStoppedCommandEndsThePipeline) {
  const auto [status, out] = runCaptured({{"sh", "-c", "kill -STOP $$"}, {"cat"}});
  EXPECT_EQ(status, "sh -c 'kill -STOP $$': stopped by SIGSTOP (it cannot use the terminal here)");
}

// Any signal that would end the tool (^C, kill, a closed terminal, ^\)
// while a copy runs ends every command with whatever it started itself,
// and the run reports the interruption.
TEST(ProcessRunner, AnInterruptionEndsTheWholePipeline) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalName(signo));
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

    EXPECT_EQ(outcome(status),
              "interrupted by " + signalName(signo) + ", stopped: " + pipelineLine(pipeline));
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

// A signal to a process that may not be sent one at that moment is lost
// (sudo is root for a moment while it starts), so SIGTERM comes again while
// the commands have their grace. The command here takes its first SIGTERM
// for such a loss and ends at the second.
TEST(ProcessRunner, AnInterruptedCommandThatMissedSigtermGetsItAgain) {
  test::TempDir dir;
  const std::string marks = dir / "term";
  std::thread interrupter([&] {
    test::pollUntil([&] { return std::filesystem::exists(marks); });
    ::kill(::getpid(), SIGINT);
  });
  const Pipeline pipeline = {
      {"sh", "-c",
       "trap '[ -e \"$1.1\" ] && { : > \"$1.2\"; exit 0; }; : > \"$1.1\"' TERM; : > \"$1\"; "
       "while :; do sleep 1 & wait; done",
       "sh", marks}};
  ProcessRunner runner;
  const auto status = runner.run(pipeline);
  interrupter.join();
  EXPECT_EQ(outcome(status), "interrupted by SIGINT, stopped: " + pipelineLine(pipeline));
  EXPECT_TRUE(std::filesystem::exists(marks + ".2")) << "one SIGTERM only, then SIGKILL";
}

// What sudo starts for a tool that is not root runs as root, out of reach
// of the tool's signals, and sudo does not always pass SIGTERM on. A
// command there that ignores SIGTERM is killed as root once the grace is
// over, and the interrupted run returns soon after, leaving nothing behind.
TEST(ProcessRunner, AnInterruptedCommandUnderSudoThatIgnoresSigtermIsKilledAsRoot) {
  const std::string user = "vrk-operator";
  if (const std::string why = test::whyCannotSudoAs(user); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  const std::string pids = dir / "pids";
  // sleep keeps SIGTERM ignored from the shell it replaces.
  const Pipeline pipeline = {
      {"sudo", "-n", "sh", "-c", "trap '' TERM; echo $$ $PPID > \"$1\"; exec sleep 1000", "sh", pids}};
  test::ChildAsUser tool(user, [&] { return outcome(ProcessRunner().run(pipeline)); });
  ASSERT_TRUE(test::eventually("the command runs", [&] { return test::readText(pids).ends_with("\n"); }));
  pid_t command = 0, sudo = 0;
  std::istringstream(test::readText(pids)) >> command >> sudo;
  ASSERT_GT(command, 0);
  ASSERT_GT(sudo, 0);
  // A runner that never ends the command leaves nothing running after the
  // test either.
  struct EndedAtLast {
    pid_t pid;
    ~EndedAtLast() {
      const std::string sleep = std::string("sleep") + '\0' + "1000" + '\0';
      if (test::readText("/proc/" + std::to_string(pid) + "/cmdline") == sleep) ::kill(pid, SIGKILL);
    }
  } leftover{command};

  ::kill(tool.pid(), SIGTERM);
  // The runner's grace of 5 s, the kill through sudo, and room for a loaded
  // machine.
  const auto reported = tool.wait(std::chrono::seconds(20));

  ASSERT_TRUE(reported) << "the interrupted run still waits for its command";
  EXPECT_EQ(*reported, "interrupted by SIGTERM, stopped: " + pipelineLine(pipeline));
  EXPECT_TRUE(test::eventually(
      "the command is gone", [&] { return test::processGone(command); }, std::chrono::seconds(10)));
  EXPECT_TRUE(test::eventually(
      "sudo is gone", [&] { return test::processGone(sudo); }, std::chrono::seconds(10)));
}

// A copy's kubectl runs as the operator and its tar under sudo: the runner
// ends the one with its own signal and the other as root, and the
// interrupted run leaves neither behind.
TEST(ProcessRunner, AnInterruptedPipelineOfTheOperatorsCommandIntoOneUnderSudoEndsBoth) {
  const std::string user = "vrk-operator";
  if (const std::string why = test::whyCannotSudoAs(user); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string own = dir / "own";
  const std::string pids = dir / "pids";
  const Pipeline pipeline = {
      {"sh", "-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", own},
      {"sudo", "-n", "sh", "-c", "trap '' TERM; echo $$ > \"$1\"; exec sleep 1000", "sh", pids}};
  test::ChildAsUser tool(user, [&] { return outcome(ProcessRunner().run(pipeline)); });
  ASSERT_TRUE(test::eventually("both commands run", [&] {
    return test::readText(own).ends_with("\n") && test::readText(pids).ends_with("\n");
  }));
  pid_t operators = 0, underSudo = 0;
  std::istringstream(test::readText(own)) >> operators;
  std::istringstream(test::readText(pids)) >> underSudo;
  ASSERT_GT(operators, 0);
  ASSERT_GT(underSudo, 0);
  struct EndedAtLast {
    pid_t pid;
    ~EndedAtLast() {
      const std::string sleep = std::string("sleep") + '\0' + "1000" + '\0';
      if (test::readText("/proc/" + std::to_string(pid) + "/cmdline") == sleep) ::kill(pid, SIGKILL);
    }
  } leftovers[] = {{operators}, {underSudo}};

  ::kill(tool.pid(), SIGTERM);
  const auto reported = tool.wait(std::chrono::seconds(20));

  ASSERT_TRUE(reported) << "the interrupted run still waits for its commands";
  EXPECT_EQ(*reported, "interrupted by SIGTERM, stopped: " + pipelineLine(pipeline));
  for (const pid_t pid : {operators, underSudo}) {
    EXPECT_TRUE(test::eventually(
        "command " + std::to_string(pid) + " is gone", [&] { return test::processGone(pid); },
        std::chrono::seconds(10)));
  }
}

// A signal the tool ignores (nohup ignores SIGHUP) stays ignored while a
// command runs and does not interrupt it.
TEST(ProcessRunner, AnIgnoredSignalLeavesTheRunAlone) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalName(signo));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ::sigaction(signo, &ignore, &saved);
    ProcessRunner runner;
    const auto status = runner.run({{"sh", "-c", "kill -" + std::to_string(signo) + " $PPID"}});
    struct sigaction during {};
    ::sigaction(signo, nullptr, &during);
    ::sigaction(signo, &saved, nullptr);
    EXPECT_EQ(outcome(status), "ok");
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
}

// Keeps what it is handed, counts the chunks and the restarts, and answers
// each chunk with what answer says.
class RecordingSink final : public OutputSink {
 public:
  explicit RecordingSink(std::function<Status(std::string_view)> answer = {}) : answer_(std::move(answer)) {}

  Status write(std::string_view chunk) override {
    ++chunks;
    text.append(chunk);
    return answer_ ? answer_(chunk) : Status();
  }
  void restart() override {
    ++restarts;
    text.clear();
  }

  std::string text;
  int chunks = 0;
  int restarts = 0;

 private:
  std::function<Status(std::string_view)> answer_;
};

// A listing of millions of entries must not be held whole: the sink gets
// the output while the command still writes it. The command here only
// ends once the sink has seen its first chunk.
TEST(ProcessRunner, StreamHandsTheOutputOverAsItComes) {
  test::TempDir dir;
  const std::string big = dir / "big", seen = dir / "seen";
  std::string content;
  for (int line = 0; content.size() < 6 * 1024 * 1024; ++line) content += std::to_string(line) + "\n";
  test::writeFile(big, content);
  RecordingSink sink([&, first = true](std::string_view) mutable {
    if (std::exchange(first, false)) test::writeFile(seen, "");
    return Status();
  });
  // The wait is bounded only so that a runner that collects the output
  // whole fails the test instead of hanging it.
  const Argv argv = {
      "sh",
      "-c",
      "cat \"$1\"; i=0; until [ -e \"$2\" ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; "
      "[ -e \"$2\" ] && echo end || echo unseen",
      "sh",
      big,
      seen};
  ProcessRunner runner;
  const auto status = runner.stream(argv, sink);
  EXPECT_EQ(outcome(status), "ok");
  EXPECT_GT(sink.chunks, 1);
  EXPECT_TRUE(sink.text == content + "end\n")
      << sink.text.size() << " bytes instead of " << content.size() + 4;
  EXPECT_EQ(sink.restarts, 0);
}

// A sink that refuses the output (a listing that cannot be read) ends the
// command with whatever it started, whether it streams or was held, and
// its error is the run's; a held command is not run again for it.
TEST(ProcessRunner, ASinkErrorEndsTheCommandAndIsReturned) {
  struct Case {
    const char* how;
    std::function<Status(ProcessRunner&, const Argv&, OutputSink&)> run;
  };
  const Case cases[] = {
      {"streamed", [](ProcessRunner& r, const Argv& argv, OutputSink& sink) { return r.stream(argv, sink); }},
      {"held",
       [](ProcessRunner& r, const Argv& argv, OutputSink& sink) { return r.hold(argv)->release(sink); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    test::TempDir dir;
    const std::string pids = dir / "pids";
    RecordingSink sink([](std::string_view) { return fail("bad listing"); });
    ProcessRunner runner;
    const auto status =
        c.run(runner, {"sh", "-c", "sleep 1000 & echo $! >> \"$1\"; echo x; wait", "sh", pids}, sink);
    EXPECT_EQ(outcome(status), "bad listing");
    EXPECT_EQ(sink.restarts, 0);
    const std::string started = test::readText(pids);
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << "run once: " << started;
    EXPECT_TRUE(
        test::eventually("the command it started is gone", [&] { return test::processGone(readPid(pids)); }));
  }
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

// A held command whose input ended runs to its end before its release,
// however much it writes (a pipe would stop it after 64 KiB), and its
// output waits in a file that no other process can open: none is named in
// the temporary directory.
TEST(ProcessRunner, AHeldCommandWhoseInputEndedRunsToItsEndUnread) {
  test::TempDir dir;
  const std::string spools = dir / "tmp";
  ASSERT_EQ(::mkdir(spools.c_str(), 0700), 0);
  const std::string done = dir / "done";
  test::EnvGuard tmpdir("TMPDIR", spools);
  ProcessRunner runner;
  const auto held = runner.hold(
      {"sh", "-c", "cat; head -c 4000000 /dev/zero | tr '\\0' a; echo end; : > \"$1\"", "sh", done});
  held->endInput();
  ASSERT_TRUE(test::eventually("the held command ended", [&] { return std::filesystem::exists(done); }));
  EXPECT_TRUE(std::filesystem::is_empty(spools));
  const auto output = held->release();
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, std::string(4000000, 'a') + "end\n");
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
// The sink starts over: what the failed try wrote is not part of the
// output.
TEST(ProcessRunner, AHeldCommandThatFailsRunsOnceMore) {
  test::TempDir dir;
  const std::string tries = dir / "tries";
  const Argv flaky = {"sh", "-c",
                      "echo >> \"$1\"; echo try $(wc -l < \"$1\"); [ $(wc -l < \"$1\") -gt 1 ] || exit 3",
                      "sh", tries};
  ProcessRunner runner;
  RecordingSink sink;
  EXPECT_EQ(outcome(runner.hold(flaky)->release(sink)), "ok");
  EXPECT_EQ(sink.text, "try 2\n");
  EXPECT_EQ(sink.restarts, 1);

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

// Keeps every count it is told.
class RecordingObserver final : public ByteObserver {
 public:
  void passed(std::uint64_t bytes) override { counts.push_back(bytes); }

  std::vector<std::uint64_t> counts;
};

struct CountedRun {
  std::string status;
  std::string out;
  std::vector<std::uint64_t> counts;
};

// runCaptured, with the bytes between the first two commands counted.
CountedRun runCounted(const Pipeline& pipeline) {
  test::FdCapture out(STDOUT_FILENO);
  ProcessRunner runner;
  RecordingObserver observer;
  const auto status = runner.run(pipeline, observer);
  return {outcome(status), out.text(), std::move(observer.counts)};
}

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The relay stands where the pipe between the first two commands was: a
// pipeline ends as it does with run, with the same output and the same
// errors, and the final count is what the first command wrote. A pipeline
// of one command passes nothing on.
TEST(ProcessRunner, ACountedRunEndsAsRunDoesAndCountsWhatPassed) {
  test::TempDir dir;
  const std::string payload = dir / "payload";
  // More than the relay's two pipes hold, and not a whole number of pages.
  const std::size_t payloadSize = 5 * 1024 * 1024 + 123;
  test::writeFile(payload, randomBytes(payloadSize));
  struct Case {
    Pipeline pipeline;
    std::optional<std::uint64_t> passed;  // none: it depends on when the first was ended
  };
  const Case cases[] = {
      {{{"cat", payload}, {"sha256sum"}}, payloadSize},
      {{{"head", "-c", "12345678", "/dev/zero"}, {"wc", "-c"}}, 12345678},
      // A reader of 32 KiB at a time, as kubectl is: the relay waits for it
      // to drain half a pipe and must still pass every byte.
      {{{"head", "-c", "5000000", "/dev/zero"}, {"dd", "bs=32k", "status=none"}, {"wc", "-c"}}, 5000000},
      {{{"printf", "b\\na\\nc\\n"}, {"sort"}, {"tr", "a-z", "A-Z"}}, 6},
      {{{"printf", "abc"}}, 0},
      {{{"yes"}, {"head", "-c", "10"}}, std::nullopt},
      {{{"sh", "-c", "exit 2"}, {"cat"}}, 0},
      {{{"true"}, {"sh", "-c", "kill -TERM $$"}}, 0},
      {{{"printf", "x"}, {"sh", "-c", "cat >/dev/null; exit 3"}, {"cat"}}, 1},
      {{{"sh", "-c", "exit 1"}, {"sh", "-c", "exit 4"}}, 0},
      {{{"no-such-program-for-vrkctl"}, {"wc", "-c"}}, 0},
      {{{"true"}, {"no-such-program-for-vrkctl"}, {"cat"}}, 0},
      {{{"sh", "-c", "kill -STOP $$"}, {"cat"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pipelineLine(c.pipeline));
    const auto [status, out] = runCaptured(c.pipeline);
    const auto counted = runCounted(c.pipeline);
    EXPECT_EQ(counted.status, status);
    EXPECT_TRUE(counted.out == out) << counted.out.size() << " bytes instead of " << out.size();
    ASSERT_FALSE(counted.counts.empty());
    EXPECT_TRUE(std::is_sorted(counted.counts.begin(), counted.counts.end()));
    if (c.passed) {
      EXPECT_EQ(counted.counts.back(), *c.passed);
    }
  }
}

// A run that hands the commands' standard error to a sink: every command's
// text reaches the sink and still the tool's standard error, whole and in
// the order each command wrote it, with or without the count between the
// first two commands; the run ends as run does. A sink that refuses ends
// the pipeline with its error.
TEST(ProcessRunner, ARunWithAnErrorsSinkShowsItEveryCommandsStandardError) {
  const Pipeline pipeline = {{"sh", "-c", "echo one >&2; printf 'a\\nb'; echo two >&2"},
                             {"sh", "-c", "cat; echo three >&2; exit 3"}};
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "not counted");
    ProcessRunner runner;
    RecordingObserver observer;
    StringSink errors;
    test::FdCapture err(STDERR_FILENO);
    test::FdCapture out(STDOUT_FILENO);
    const auto status = outcome(runner.run(pipeline, counted ? &observer : nullptr, errors));
    EXPECT_EQ(status, outcome(runner.run(pipeline)));
    EXPECT_EQ(out.text(), "a\nba\nb");
    for (const char* line : {"one\n", "two\n", "three\n"}) {
      EXPECT_NE(errors.text.find(line), std::string::npos) << errors.text;
    }
    EXPECT_LT(errors.text.find("one"), errors.text.find("two"));
    EXPECT_EQ(err.text().substr(0, errors.text.size()), errors.text) << "passed on as it came";
    EXPECT_EQ(errors.text.size() * 2, err.text().size()) << "and the plain run's after it";
  }

  class Refusing final : public OutputSink {
   public:
    Status write(std::string_view) override { return fail("refused"); }
    void restart() override {}
  } refusing;
  ProcessRunner runner;
  test::FdCapture err(STDERR_FILENO);
  EXPECT_EQ(outcome(runner.run({{"sh", "-c", "echo x >&2; exec sleep 30"}}, nullptr, refusing)), "refused");
}

// None of the relay's descriptors reaches a command: one holding the write
// end of its own input would never see its end. Each command lists its
// descriptors into a file, reading nothing, so that a leak fails the test
// instead of hanging it; they match those of the same pipeline under run.
TEST(ProcessRunner, TheCommandsOfACountedRunGetNoneOfTheRelaysDescriptors) {
  test::TempDir dir;
  const auto pipeline = [&](const std::string& how) {
    Pipeline listings;
    for (const auto* command : {"1", "2", "3"}) {
      listings.push_back({"sh", "-c", "ls /proc/$$/fd > \"$1\"", "sh", dir / (how + command)});
    }
    return listings;
  };
  ProcessRunner runner;
  RecordingObserver observer;
  ASSERT_EQ(outcome(runner.run(pipeline("run"))), "ok");
  ASSERT_EQ(outcome(runner.run(pipeline("counted"), observer)), "ok");
  for (const auto* command : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("command ") + command);
    const std::string descriptors = test::readText(dir / (std::string("run") + command));
    EXPECT_NE(descriptors, "");
    EXPECT_EQ(test::readText(dir / (std::string("counted") + command)), descriptors);
  }
}

// A long copy shows its progress: the count rises while the data passes,
// not only at the end. The relay moves at most 16 MiB at a time, so 40 MiB
// take at least three moves.
TEST(ProcessRunner, TheCountRisesWhileTheDataPasses) {
  const std::uint64_t size = 40 * 1024 * 1024;
  const auto counted = runCounted({{"head", "-c", std::to_string(size), "/dev/zero"}, {"wc", "-c"}});
  EXPECT_EQ(counted.status, "ok");
  EXPECT_EQ(counted.out, std::to_string(size) + "\n");
  ASSERT_FALSE(counted.counts.empty());
  EXPECT_TRUE(std::is_sorted(counted.counts.begin(), counted.counts.end()));
  EXPECT_EQ(counted.counts.back(), size);
  std::vector<std::uint64_t> rising = counted.counts;
  rising.erase(std::unique(rising.begin(), rising.end()), rising.end());
  std::erase(rising, 0u);
  EXPECT_GE(rising.size(), 3u);
}

// A copy that stalls (a slow remote command) still reports, so that the
// caller can tell it is alive. The first command here writes nothing for
// a while; the waiting is what is tested.
TEST(ProcessRunner, AnIdleCountedRunReportsEverySecond) {
  const auto counted = runCounted({{"sleep", "2.5"}, {"cat"}});
  EXPECT_EQ(counted.status, "ok");
  // At about 1 s and 2 s, then at the end.
  EXPECT_GE(counted.counts.size(), 3u);
  EXPECT_TRUE(std::all_of(counted.counts.begin(), counted.counts.end(), [](auto n) { return n == 0; }));
}

// A second command that stops reading (head) ends the first as a pipe
// would, through SIGPIPE; the splice that meets the closed pipe raises
// SIGPIPE in the tool too, which must not end it, whether it ignores the
// signal (vrkctl does) or not (this test), nor leave it pending or blocked.
TEST(ProcessRunner, ASecondCommandThatEndsFirstEndsTheFirstButNotTheTool) {
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE at its default");
    struct sigaction set {};
    set.sa_handler = disposition;
    struct sigaction saved {};
    ::sigaction(SIGPIPE, &set, &saved);
    const auto counted = runCounted({{"yes"}, {"head", "-c", "10"}});
    sigset_t blocked, pending;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    ::sigpending(&pending);
    ::sigaction(SIGPIPE, &saved, nullptr);

    EXPECT_EQ(counted.status, "yes: killed by SIGPIPE");
    EXPECT_EQ(counted.out, "y\ny\ny\ny\ny\n");
    ASSERT_FALSE(counted.counts.empty());
    EXPECT_GE(counted.counts.back(), 10u);
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
}

// An interruption ends a counted run as it ends any other, whether the data
// waits for the first command or for the second, and the final count is
// still told.
TEST(ProcessRunner, AnInterruptionEndsACountedRunWithEverythingItStarted) {
  struct Case {
    const char* how;
    std::function<Pipeline(const std::string& pidFile)> pipeline;
  };
  const Case cases[] = {
      {"the first writes nothing",
       [](const std::string& pidFile) {
         return Pipeline{{"sh", "-c", "sleep 1000 & echo $! > \"$1\"; wait", "sh", pidFile}, {"cat"}};
       }},
      {"the second reads nothing",
       [](const std::string& pidFile) {
         return Pipeline{{"yes"}, {"sh", "-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", pidFile}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    test::TempDir dir;
    const std::string pidFile = dir / "pid";
    const Pipeline pipeline = c.pipeline(pidFile);
    std::thread interrupter([&] {
      test::pollUntil([&] { return test::readText(pidFile).ends_with("\n"); });
      ::kill(::getpid(), SIGINT);
    });
    ProcessRunner runner;
    RecordingObserver observer;
    const auto status = runner.run(pipeline, observer);
    interrupter.join();

    EXPECT_EQ(outcome(status), "interrupted by SIGINT, stopped: " + pipelineLine(pipeline));
    EXPECT_FALSE(observer.counts.empty());
    const pid_t sleeper = readPid(pidFile);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test::eventually("sleep is gone", [&] { return test::processGone(sleeper); }));
  }
}

// The tool's standard input reads text while the object lives.
class InputFrom {
 public:
  explicit InputFrom(const std::string& text) : saved_(::dup(STDIN_FILENO)) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    [[maybe_unused]] const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~InputFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  InputFrom(const InputFrom&) = delete;
  InputFrom& operator=(const InputFrom&) = delete;

 private:
  int saved_;
};

// sudo asks for its password on the terminal, which only its foreground
// process group may read: interact runs its command in the tool's own
// group with the tool's standard input, where run gives each pipeline a
// group of its own that reads the null device.
TEST(ProcessRunner, InteractRunsInTheToolsGroupWithTheToolsInput) {
  struct Case {
    const char* how;
    std::function<Status(ProcessRunner&, const Argv&)> run;
    bool toolsGroup;
    std::string input;
  };
  const Case cases[] = {
      {"interact", [](ProcessRunner& r, const Argv& argv) { return r.interact(argv); }, true, "typed\n"},
      {"run", [](ProcessRunner& r, const Argv& argv) { return r.run({argv}); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::string out;
    Status status;
    {
      InputFrom input("typed\n");
      test::FdCapture capture(STDOUT_FILENO);
      ProcessRunner runner;
      // The fifth field of stat is the process group; sh's name has no blank.
      status = c.run(runner, {"sh", "-c", "cut -d' ' -f5 /proc/$$/stat; cat"});
      out = capture.text();
    }
    EXPECT_EQ(outcome(status), "ok");
    const auto newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos) << out;
    EXPECT_EQ(std::stoi(out.substr(0, newline)) == ::getpgrp(), c.toolsGroup) << out;
    EXPECT_EQ(out.substr(newline + 1), c.input);
  }
}

// The terminal's ^C reaches a command in the foreground by itself; a signal
// sent to the tool alone does not, so the runner ends the command.
TEST(ProcessRunner, AnInterruptOfTheToolEndsItsForegroundCommand) {
  test::TempDir dir;
  const std::string pidFile = dir / "pid";
  std::thread interrupter([&] {
    test::pollUntil([&] { return test::readText(pidFile).ends_with("\n"); });
    ::kill(::getpid(), SIGHUP);
  });
  const Argv argv = {"sh", "-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", pidFile};
  ProcessRunner runner;
  const auto status = runner.interact(argv);
  interrupter.join();
  EXPECT_EQ(outcome(status), "interrupted by SIGHUP, stopped: " + pipelineLine({argv}));
  EXPECT_TRUE(test::processGone(readPid(pidFile)));
}

// The kernel discards the stops of job control in a process group whose
// members have no parent outside it in their session, and the test may run
// in such a group (a test runner that leads its own session). So each case
// runs in a child process that leads a group of its own below the test's,
// where they work, and prints what interact gave.
[[noreturn]] void interactInAJob(const Argv& argv) {
  ::setpgid(0, 0);
  ProcessRunner runner;
  std::fprintf(stderr, "[%s]\n", outcome(runner.interact(argv)).c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

// A command in the foreground of a tool that is itself in the background
// stops as soon as it uses the terminal; it would wait for ever.
TEST(ProcessRunnerDeathTest, AForegroundCommandStoppedForTheTerminalIsEndedAndFails) {
  for (const std::string name : {"TTIN", "TTOU"}) {
    EXPECT_EXIT(interactInAJob({"sh", "-c", "kill -" + name + " $$"}), ::testing::ExitedWithCode(0),
                "\\[sh -c 'kill -" + name + " \\$\\$': stopped by SIG" + name +
                    " \\(it cannot use the terminal here\\)\\]");
  }
}

// ^Z at sudo's prompt stops the whole job, the tool included; once the job
// goes on, so does the command. Here a helper continues the stopped shell,
// and gives up when the shell is gone instead.
TEST(ProcessRunnerDeathTest, AForegroundCommandStoppedWithItsJobGoesOnWhenContinued) {
  EXPECT_EXIT(
      interactInAJob({"sh", "-c",
                      "(until grep -q '^State:.*T' /proc/$$/status 2>/dev/null || ! kill -0 $$ 2>/dev/null; "
                      "do :; done; kill -CONT $$ 2>/dev/null) & "
                      "kill -TSTP $$; wait; echo continued >&2"}),
      ::testing::ExitedWithCode(0), "continued\n\\[ok\\]");
}

}  // namespace
}  // namespace vrk::host
