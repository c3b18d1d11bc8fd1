#include "host/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/shell_quote.h"

extern char** environ;

namespace vrk::host {
namespace {

// ---- signals seen while a pipeline runs ----
//
// The handler only writes the signal's number into a pipe that the waiting
// loop polls, so no signal can slip in between a check and a wait. SIGCHLD
// writes too, as a wake-up when a child ends.

int interruptPipe[2] = {-1, -1};

void onSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t written = ::write(interruptPipe[1], &byte, 1);
  errno = saved;
}

Status openInterruptPipe() {
  static std::once_flag once;
  static int openError = 0;
  std::call_once(once, [] {
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) openError = errno;
  });
  if (openError != 0) return fail(std::string("cannot create a pipe: ") + ::strerror(openError));
  return {};
}

constexpr std::array<int, 3> caughtSignals = {SIGINT, SIGTERM, SIGCHLD};

bool isInterrupt(int signo) {
  return signo == SIGINT || signo == SIGTERM;
}

// Catches SIGINT, SIGTERM and SIGCHLD while alive; SIGINT and SIGTERM are
// left alone when the tool ignores them. An interrupt that was not taken
// by interruption() when the object goes is raised again once the former
// dispositions are back, so that it still has its usual effect. Catchers
// nest (a held command's outlives the copy's): an interrupt that an outer
// one caught before an inner one came counts for the inner one, and one
// the inner one leaves is raised again into the outer one.
class SignalCatcher {
 public:
  SignalCatcher() : first_(drain()) {
    for (std::size_t i = 0; i < caughtSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = onSignal;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      ::sigaction(caughtSignals[i], nullptr, &saved_[i]);
      if (isInterrupt(caughtSignals[i]) && saved_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = ::sigaction(caughtSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalCatcher() {
    for (std::size_t i = 0; i < caughtSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(caughtSignals[i], &saved_[i], nullptr);
    }
    if (int late = drain(); late != 0) ::raise(late);
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  int fd() const { return interruptPipe[0]; }

  // The first interrupt caught so far, 0 when none.
  int interruption() {
    if (first_ == 0) first_ = drain();
    return first_;
  }

 private:
  // Empties the pipe; returns the first interrupt in it, 0 when none.
  static int drain() {
    int first = 0;
    unsigned char buffer[64];
    for (;;) {
      const ssize_t got = ::read(interruptPipe[0], buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got && first == 0; ++i) {
        if (isInterrupt(buffer[i])) first = buffer[i];
      }
    }
    return first;
  }

  std::array<struct sigaction, caughtSignals.size()> saved_{};
  std::array<bool, caughtSignals.size()> installed_{};
  int first_ = 0;
};

// ---- texts ----

std::string signalName(int signo) {
  if (const char* abbrev = ::sigabbrev_np(signo)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signo);
}

// ---- children ----

struct Child {
  Argv argv;
  pid_t pid = -1;
  int spawnError = 0;
  bool ended = false;          // exited or killed; not reaped yet
  int stopSignal = 0;          // the signal that stopped it, 0 if none
  bool endedByRunner = false;  // still running when the runner ended the group
  int code = 0;                // si_code of its end
  int status = 0;              // exit status or signal
};

std::string outcome(const Child& child) {
  const std::string command = shellWords(child.argv);
  if (child.spawnError != 0) return command + ": cannot start: " + ::strerror(child.spawnError);
  if (child.stopSignal != 0) {
    return command + ": stopped by " + signalName(child.stopSignal) + " (it cannot use the terminal here)";
  }
  if (child.code == CLD_EXITED) return command + ": exit status " + std::to_string(child.status);
  return command + ": killed by " + signalName(child.status);
}

// A command the runner ended itself is not among the failures: the reason
// it was ended is.
bool failed(const Child& child) {
  if (child.spawnError != 0 || child.stopSignal != 0) return true;
  if (child.endedByRunner) return false;
  return child.code != CLD_EXITED || child.status != 0;
}

class Spawner {
 public:
  Spawner() {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signo = 1; signo < NSIG; ++signo) {
      if (signo != SIGKILL && signo != SIGSTOP) sigaddset(&defaults, signo);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~Spawner() { posix_spawnattr_destroy(&attr_); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts argv in process group pgroup (0: a new group led by the child)
  // with in and out as standard input and output (-1: the null device for
  // input, the tool's own for output). Returns the pid or -errno.
  pid_t spawn(const Argv& argv, pid_t pgroup, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawnattr_setpgroup(&attr_, pgroup);

    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        argv.empty() ? EINVAL : posix_spawnp(&pid, args[0], &actions, &attr_, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -error;
  }

 private:
  posix_spawnattr_t attr_;
};

// Notes every change of the running children without reaping them, so that
// the group leader keeps the group's id taken until the very end.
void observe(std::vector<Child>& children) {
  for (auto& child : children) {
    if (child.pid <= 0 || child.ended) continue;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0)
      continue;
    if (info.si_pid == 0) continue;
    if (info.si_code == CLD_STOPPED) {
      child.stopSignal = info.si_status;
      // Taken, so that the same stop is not reported again.
      ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WSTOPPED | WNOHANG);
    } else if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      child.ended = true;
      child.code = info.si_code;
      child.status = info.si_status;
    }
  }
}

bool allEnded(const std::vector<Child>& children) {
  for (const auto& child : children) {
    if (child.pid > 0 && !child.ended) return false;
  }
  return true;
}

bool anyStopped(const std::vector<Child>& children) {
  for (const auto& child : children) {
    if (child.stopSignal != 0) return true;
  }
  return false;
}

// How long the commands get to end after SIGTERM before SIGKILL.
constexpr auto terminationGrace = std::chrono::seconds(5);

void endGroup(std::vector<Child>& children, pid_t group) {
  for (auto& child : children) child.endedByRunner = child.pid > 0 && !child.ended;
  ::kill(-group, SIGTERM);
  ::kill(-group, SIGCONT);  // a stopped command only sees SIGTERM once continued
  const auto deadline = std::chrono::steady_clock::now() + terminationGrace;
  for (observe(children); !allEnded(children) && std::chrono::steady_clock::now() < deadline;
       observe(children)) {
    ::poll(nullptr, 0, 20);
  }
}

// The last command's standard output, read while the pipeline runs so that
// a command writing more than a pipe holds never blocks.
class OutputCollector {
 public:
  OutputCollector() = default;
  OutputCollector(const OutputCollector&) = delete;
  OutputCollector& operator=(const OutputCollector&) = delete;
  ~OutputCollector() {
    if (read_ >= 0) close();
  }

  // The write end for the child, -1 when no pipe could be made (errno set).
  int open() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    read_ = fds[0];
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
    return fds[1];
  }

  int fd() const { return read_; }

  // Takes what is there without waiting; closes the pipe at its end.
  void take() {
    char buffer[64 * 1024];
    while (read_ >= 0) {
      const ssize_t got = ::read(read_, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        if (got == 0 || errno != EAGAIN) close();
        break;
      }
    }
  }

  // Reads to the end once the commands are gone; something they left
  // behind outside their group may hold the pipe, so the wait is bounded.
  void finish() {
    const auto deadline = std::chrono::steady_clock::now() + terminationGrace;
    while (read_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      struct pollfd ready {
        read_, POLLIN, 0
      };
      ::poll(&ready, 1, 100);
      take();
    }
  }

  std::string text;

 private:
  void close() {
    ::close(read_);
    read_ = -1;
  }

  int read_ = -1;
};

// A pipeline's commands from their start to their end, in one process
// group of their own. Whatever still runs when the object goes is ended and
// collected: no command outlives the tool.
class StartedPipeline {
 public:
  // Starts every command; the first reads input (-1: the null device), the
  // last writes into output (nullptr: the tool's standard output). A
  // command that cannot start leaves its neighbours reading or writing a
  // closed pipe, so they end too.
  StartedPipeline(Pipeline pipeline, int input, OutputCollector* output)
      : pipeline_(std::move(pipeline)), output_(output) {
    for (const auto& argv : pipeline_) children_.push_back({.argv = argv});
    start(input);
  }
  ~StartedPipeline() {
    if (!collected_) collect();
  }
  StartedPipeline(const StartedPipeline&) = delete;
  StartedPipeline& operator=(const StartedPipeline&) = delete;

  // Waits for every command to end; an interruption caught by catcher, or
  // a command that stopped, ends them all first.
  Status wait(SignalCatcher& catcher) {
    // The interruption is asked first: it may have been caught before the
    // wait began (by a catcher that holds a command), with nothing left in
    // the pipe to wake the poll.
    for (observe(children_); !allEnded(children_) && !anyStopped(children_); observe(children_)) {
      if ((interrupted_ = catcher.interruption()) != 0) break;
      struct pollfd wake[2] = {{catcher.fd(), POLLIN, 0}, {output_ ? output_->fd() : -1, POLLIN, 0}};
      ::poll(wake, 2, 1000);
      if (wake[1].revents != 0) output_->take();
    }
    collect();
    if (interrupted_ == 0) interrupted_ = catcher.interruption();
    if (interrupted_ != 0) {
      return fail("interrupted by " + signalName(interrupted_) + ", stopped: " + pipelineLine(pipeline_));
    }
    return failures();
  }

  bool interrupted() const { return interrupted_ != 0; }

 private:
  void start(int input) {
    Spawner spawner;
    int previousRead = input;
    bool ownsRead = false;  // input stays the caller's
    for (std::size_t i = 0; i < children_.size(); ++i) {
      int pipeFds[2] = {-1, -1};
      const bool last = i + 1 == children_.size();
      if (!last && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        children_[i].spawnError = errno;
        break;
      }
      if (last && output_ != nullptr && (pipeFds[1] = output_->open()) < 0) {
        children_[i].spawnError = errno;
        break;
      }
      const pid_t pid = spawner.spawn(children_[i].argv, group_, previousRead, pipeFds[1]);
      if (pid > 0) {
        children_[i].pid = pid;
        if (group_ == 0) group_ = pid;
      } else {
        children_[i].spawnError = -pid;
      }
      if (ownsRead) ::close(previousRead);
      if (pipeFds[1] >= 0) ::close(pipeFds[1]);
      previousRead = pipeFds[0];
      ownsRead = true;
    }
    if (ownsRead && previousRead >= 0) ::close(previousRead);
  }

  // Ends whatever still runs, with what it started itself in the group,
  // reads the rest of the output and reaps every command.
  void collect() {
    collected_ = true;
    if (group_ > 0) {
      if (!allEnded(children_)) endGroup(children_, group_);
      ::kill(-group_, SIGKILL);
    }
    if (output_ != nullptr) output_->finish();
    for (auto& child : children_) {
      if (child.pid <= 0) continue;
      int status = 0;
      while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!child.ended) {
        child.code = WIFEXITED(status) ? CLD_EXITED : CLD_KILLED;
        child.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
      }
    }
  }

  Status failures() const {
    std::string text;
    for (const auto& child : children_) {
      if (child.pid <= 0 && child.spawnError == 0) continue;  // never reached
      if (!failed(child)) continue;
      if (!text.empty()) text += "; ";
      text += outcome(child);
    }
    if (!text.empty()) return fail(text);
    return {};
  }

  Pipeline pipeline_;
  OutputCollector* output_;
  std::vector<Child> children_;
  pid_t group_ = 0;
  int interrupted_ = 0;
  bool collected_ = false;
};

// Runs the pipeline; with output, the last command writes into it instead
// of the tool's standard output.
Status runPipeline(const Pipeline& pipeline, OutputCollector* output) {
  if (pipeline.empty()) return {};
  if (auto opened = openInterruptPipe(); !opened) return opened;
  SignalCatcher catcher;
  StartedPipeline started(pipeline, -1, output);
  return started.wait(catcher);
}

Result<std::string> captureCommand(const Argv& argv) {
  OutputCollector output;
  if (auto ran = runPipeline({argv}, &output); !ran) return std::unexpected(ran.error());
  return std::move(output.text);
}

Status streamCommand(const Argv& argv, OutputSink& sink) {
  auto output = captureCommand(argv);
  if (!output) return std::unexpected(output.error());
  return sink.write(*output);
}

// The held command reads a pipe whose write end only the tool holds (it is
// closed on exec): closing it is the release. Its signal catcher lives as
// long as it does, so that an interrupt between the commands run meanwhile
// is not lost: the next of them, or the release, is interrupted by it.
class HeldProcess final : public HeldCommand {
 public:
  explicit HeldProcess(Argv argv) : argv_(std::move(argv)) {
    int gate[2] = {-1, -1};
    if (!openInterruptPipe() || ::pipe2(gate, O_CLOEXEC) != 0) return;  // release captures as usual
    gate_ = gate[1];
    catcher_.emplace();
    started_.emplace(Pipeline{argv_}, gate[0], &output_);
    ::close(gate[0]);
  }
  ~HeldProcess() override { closeGate(); }

  using HeldCommand::release;

  Status release(OutputSink& sink) override {
    if (!started_) return streamCommand(argv_, sink);
    closeGate();
    const Status ran = started_->wait(*catcher_);
    if (ran) return sink.write(output_.text);
    if (started_->interrupted()) return ran;
    return streamCommand(argv_, sink);
  }

 private:
  void closeGate() {
    if (gate_ >= 0) ::close(gate_);
    gate_ = -1;
  }

  Argv argv_;
  int gate_ = -1;
  std::optional<SignalCatcher> catcher_;
  OutputCollector output_;
  std::optional<StartedPipeline> started_;  // goes first, then the output and the catcher
};

}  // namespace

Status ProcessRunner::run(const Pipeline& pipeline) {
  return runPipeline(pipeline, nullptr);
}

Result<std::string> ProcessRunner::capture(const Argv& argv) {
  return captureCommand(argv);
}

std::unique_ptr<HeldCommand> ProcessRunner::hold(const Argv& argv) {
  return std::make_unique<HeldProcess>(argv);
}

std::shared_ptr<CommandRunner> NewProcessRunner() {
  return std::make_shared<ProcessRunner>();
}

}  // namespace vrk::host
