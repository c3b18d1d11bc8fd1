#include "host/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/interrupt_guard.h"
#include "host/shell_quote.h"
#include "host/signal_catcher.h"
#include "util/temporary_folder.h"

extern char** environ;

namespace vrk::host {
namespace {

// ---- relay ----

// The capacity asked for each of the relay's pipes, for fewer wake-ups in a
// fast copy; a user over the kernel's allowance for pipes keeps the default.
constexpr int relayPipeSize = 1024 * 1024;

// The most the relay moves at a time, so that the caller gets to look at
// its commands in between.
constexpr int relaySplices = 16;

// kubectl writes its output 32 KiB at a time. Moved piece by piece, each
// piece would wake the tool and the reading command once; a source that
// holds less than half a pipe is given a moment to fill up first. At a few
// hundred MB/s a millisecond gathers a few hundred KiB, still short of what
// a pipe of relayPipeSize holds, so the writer never waits for the relay. A
// smaller pipe (a user over the kernel's allowance) would fill meanwhile:
// then nothing is held back.
constexpr int relayGatherBytes = relayPipeSize / 2;
constexpr auto relayGatherWait = std::chrono::milliseconds(1);

// How often the relay reports its count when nothing moves.
constexpr auto relayReportInterval = std::chrono::seconds(1);

// A splice into a pipe whose reader is gone raises SIGPIPE in the tool, as a
// write does, and the tool may run with SIGPIPE at its default (vrkctl
// ignores it; a program that links this library may not). So it is blocked
// for the calling thread from begin to end, and one raised meanwhile is
// taken before the mask is restored. Children start with nothing blocked
// (see Spawner).
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
  }
  ~SigpipeBlock() { end(); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void begin() {
    if (active_) return;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    pendingBefore_ = pending();
    active_ = true;
  }

  void end() {
    if (!active_) return;
    if (!pendingBefore_ && pending()) {
      const struct timespec none {};
      ::sigtimedwait(&pipe_, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    active_ = false;
  }

 private:
  static bool pending() {
    sigset_t set;
    ::sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }

  sigset_t pipe_;
  sigset_t saved_;
  bool pendingBefore_ = false;
  bool active_ = false;
};

// Stands between a pipeline's first two commands: the first writes into a
// pipe the tool reads, the second reads a pipe the tool writes, and splice
// moves the data from one to the other inside the kernel, counted on the
// way and never copied into the tool's memory. It ends as the one pipe
// between them would: the end of the first command's output closes the
// second's input, and a second command gone closes the first's output.
class Relay {
 public:
  explicit Relay(ByteObserver& observer) : observer_(observer), reported_(std::chrono::steady_clock::now()) {}
  ~Relay() { close(); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Like pipe2: ends[1] for the first command's output, ends[0] for the
  // second's input, both for the caller to close once passed on. False
  // when a pipe could not be made (errno set).
  bool open(int ends[2]) {
    int fromFirst[2] = {-1, -1};
    int toSecond[2] = {-1, -1};
    if (::pipe2(fromFirst, O_CLOEXEC) != 0) return false;
    if (::pipe2(toSecond, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fromFirst[0]);
      ::close(fromFirst[1]);
      errno = error;
      return false;
    }
    gathers_ = ::fcntl(fromFirst[0], F_SETPIPE_SZ, relayPipeSize) >= relayPipeSize;
    ::fcntl(toSecond[1], F_SETPIPE_SZ, relayPipeSize);
    sigpipe_.begin();
    source_ = fromFirst[0];
    sink_ = toSecond[1];
    ends[0] = toSecond[0];
    ends[1] = fromFirst[1];
    return true;
  }

  // What to poll for the relay to go on: the source while the sink has
  // room, the sink for room while it has none. The sink is polled even
  // then: POLLERR tells that the second command is gone.
  struct pollfd sourceWait() const {
    return {full_ ? -1 : source_, POLLIN, 0};
  }
  struct pollfd sinkWait() const {
    return {sink_, static_cast<short>(full_ ? POLLOUT : 0), 0};
  }

  // Milliseconds until the next report is due.
  int untilReport() const {
    const auto left = reported_ + relayReportInterval - std::chrono::steady_clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 1000));
  }

  // Moves what is there without waiting, a bounded amount, and reports the
  // count when something moved or a report is due.
  void move() {
    const std::uint64_t before = passed_;
    gather();
    for (int splices = 0; source_ >= 0 && splices < relaySplices; ++splices) {
      const ssize_t moved =
          ::splice(source_, nullptr, sink_, nullptr, relayPipeSize, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (moved > 0) {
        passed_ += static_cast<std::uint64_t>(moved);
      } else if (moved < 0 && errno == EINTR) {
        continue;
      } else if (moved < 0 && errno == EAGAIN) {
        awaitEither();
        break;
      } else {
        // 0: the first command's output ended; EPIPE: the second is gone.
        if (moved < 0 && errno != EPIPE) error_ = errno;
        close();
      }
    }
    if (passed_ != before || untilReport() == 0) report();
  }

  // Stops relaying: the second command sees the end of its input, the
  // first has nobody reading its output.
  void close() {
    if (source_ >= 0) ::close(source_);
    if (sink_ >= 0) ::close(sink_);
    source_ = sink_ = -1;
    sigpipe_.end();
  }

  std::uint64_t passed() const { return passed_; }

  // The errno of a splice that failed, 0 while none did.
  int error() const { return error_; }

 private:
  void gather() const {
    int held = 0;
    if (!gathers_ || source_ < 0 || full_ || ::ioctl(source_, FIONREAD, &held) != 0) return;
    if (held > 0 && held < relayGatherBytes) std::this_thread::sleep_for(relayGatherWait);
  }

  // Either the source is empty or the sink full; a sink whose reader is
  // gone ends the relay as EPIPE does.
  void awaitEither() {
    struct pollfd sink {
      sink_, POLLOUT, 0
    };
    ::poll(&sink, 1, 0);
    if ((sink.revents & POLLERR) != 0) {
      close();
    } else {
      full_ = (sink.revents & POLLOUT) == 0;
    }
  }

  void report() {
    reported_ = std::chrono::steady_clock::now();
    observer_.passed(passed_);
  }

  ByteObserver& observer_;
  std::chrono::steady_clock::time_point reported_;
  SigpipeBlock sigpipe_;  // while the pipes are open
  int source_ = -1;       // the first command's output
  int sink_ = -1;         // the second command's input
  bool full_ = false;
  bool gathers_ = false;  // the source's pipe holds relayPipeSize
  std::uint64_t passed_ = 0;
  int error_ = 0;
};

void keepRelaying(Relay* relay) {
  if (relay != nullptr) relay->move();
}

// ---- children ----

struct Child {
  Argv argv;
  pid_t pid = -1;
  int spawnError = 0;
  bool ended = false;          // exited or killed; not reaped yet
  int stopSignal = 0;          // the signal that stopped it, 0 if none
  bool endedByRunner = false;  // still running when the runner ended it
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

Status stoppedBy(int signo, const Pipeline& pipeline) {
  return fail(interrupted(signo).error().message() + ", stopped: " + pipelineLine(pipeline));
}

Status stoppedByRelay(int error, const Pipeline& pipeline) {
  return fail(std::string("cannot pass data between the first two commands: ") + ::strerror(error) +
              ", stopped: " + pipelineLine(pipeline));
}

// Standard input of a child: a descriptor, or one of these.
constexpr int nullInput = -1;   // the null device
constexpr int toolsInput = -2;  // the tool's own

// Where a child runs: in a process group of a pipeline's own, or in the
// tool's group, where it is in the terminal's foreground when the tool is.
enum class Group { pipeline, tool };

// The tool's environment with LC_ALL=C: the tool reads what its commands
// say (tar's warnings of attributes it could not carry), which must not
// come in the operator's language. sudo passes LC_ALL on.
class ChildEnvironment {
 public:
  ChildEnvironment() {
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string_view(*variable).starts_with("LC_ALL=")) continue;
      pointers_.push_back(*variable);
    }
    pointers_.push_back(const_cast<char*>("LC_ALL=C"));
    pointers_.push_back(nullptr);
  }

  char** get() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

class Spawner {
 public:
  explicit Spawner(Group group) {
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
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (group == Group::pipeline) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~Spawner() { posix_spawnattr_destroy(&attr_); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts argv in process group pgroup (0: a new group led by the child;
  // ignored for Group::tool) with in as standard input (a descriptor,
  // nullInput or toolsInput), out as standard output and err as standard
  // error (-1: the tool's own). Returns the pid or -errno.
  pid_t spawn(const Argv& argv, pid_t pgroup, int in, int out, int err = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    } else if (in == nullInput) {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawnattr_setpgroup(&attr_, pgroup);

    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = argv.empty()
                          ? EINVAL
                          : posix_spawnp(&pid, args[0], &actions, &attr_, args.data(), environment_.get());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -error;
  }

 private:
  posix_spawnattr_t attr_;
  ChildEnvironment environment_;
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

// How often SIGTERM comes again during the grace. A signal that a process
// may not be sent at that moment is lost, not deferred: sudo switches to
// root now and then while it starts, and for that moment kill fails with
// EPERM for a tool that is not root, the command sudo starts never hearing
// of it.
constexpr auto terminationRepeat = std::chrono::milliseconds(100);

// Whether a child runs through sudo while the tool is not root: what sudo
// starts runs as root, out of reach of the tool's own signals.
bool throughSudo(const std::vector<Child>& children) {
  if (::geteuid() == 0) return false;
  for (const auto& child : children) {
    if (!child.argv.empty() && child.argv.front() == "sudo") return true;
  }
  return false;
}

// SIGKILL for target as root, through sudo: sudo does not always pass the
// tool's SIGTERM on to its command (kubectl waiting for a stalled exec was
// seen to outlive it), and the command stays in sudo's process group after
// sudo itself is gone. The group's id stays taken until its leader is
// reaped, so it names no other processes.
void killAsRoot(pid_t target) {
  const Argv argv = {"sudo", "-n", "kill", "-s", "KILL", "--", std::to_string(target)};
  std::vector<char*> args;
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Ends the children that still run: target is a process group (negative)
// or a single process, as for kill. SIGTERM comes again and again until
// they are gone, SIGKILL when the grace is over. A relay between them goes
// on meanwhile, as a pipe would: a command that ends gracefully is not
// stuck writing into it, nor one whose reader is gone.
void endChildren(std::vector<Child>& children, pid_t target, Relay* relay = nullptr) {
  for (auto& child : children) child.endedByRunner = child.pid > 0 && !child.ended;
  const auto deadline = std::chrono::steady_clock::now() + terminationGrace;
  auto nextTerm = std::chrono::steady_clock::now();
  for (observe(children); !allEnded(children); observe(children)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (now >= nextTerm) {
      ::kill(target, SIGTERM);
      ::kill(target, SIGCONT);  // a stopped command only sees SIGTERM once continued
      nextTerm = now + terminationRepeat;
    }
    ::poll(nullptr, 0, 20);
    keepRelaying(relay);
  }
  if (target < 0 && throughSudo(children)) killAsRoot(target);
  ::kill(target, SIGKILL);
}

// Reaps every child that started; those the observation missed get their
// end from the wait.
void reap(std::vector<Child>& children) {
  for (auto& child : children) {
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

// ---- output ----

// How long a wait lasts at most before a released command's spool is read
// again, so that its output is handed on while it runs.
constexpr int spoolTurnMs = 20;

// A file of no name in the temporary directory, readable only through the
// descriptor returned (-1 when none could be made, errno set): gone with
// its last descriptor, and out of reach of other users meanwhile.
int openSpool() {
  const std::string folder = temporaryFolder();
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/vrkctl-output-XXXXXX";  // a file system without O_TMPFILE
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// The last command's standard output, read while the pipeline runs so that
// a command writing more than a pipe holds never blocks, and handed to a
// sink chunk by chunk: nothing of it is kept here. A held command writes
// into a spool instead (spoolOutput), so that it runs to its end while its
// output waits for release, however long that output is.
class OutputReader {
 public:
  OutputReader() = default;
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;
  ~OutputReader() { close(); }

  // From now on open makes a spool, or a pipe when it cannot.
  void spoolOutput() { spools_ = true; }

  // The write end for the child, -1 when neither could be made (errno set).
  int open() {
    if (spools_ && (read_ = openSpool()) >= 0) {
      const int write = ::fcntl(read_, F_DUPFD_CLOEXEC, 0);  // the child's offset is its own
      if (write >= 0) return write;
      close();
    }
    spools_ = false;
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    read_ = fds[0];
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
    return fds[1];
  }

  // Where the output goes from now on; until then (a held command not yet
  // released) it stays in the pipe or the spool, and without a sink it is
  // dropped.
  void handTo(OutputSink& sink) { sink_ = &sink; }

  // What to poll for output: a spool is read at every turn instead, as
  // a file always reads as ready.
  int fd() const { return spools_ ? -1 : read_; }

  // Whether the output is read at every turn of a wait (a released
  // command's spool) rather than when its pipe says so.
  bool readByTurns() const { return spools_ && sink_ != nullptr && read_ >= 0; }

  // Hands over what is there without waiting, a bounded amount so that the
  // caller gets to look at its commands in between; closes the pipe at its
  // end or when the sink refuses a chunk. Without a sink, a pipe is
  // drained and a spool left as it is.
  void take() {
    if (spools_ && sink_ == nullptr) return;
    char buffer[64 * 1024];
    for (int chunks = 0; read_ >= 0 && chunks < 16;) {
      const ssize_t got = spools_ ? ::pread(read_, buffer, sizeof buffer, static_cast<off_t>(spooled_))
                                  : ::read(read_, buffer, sizeof buffer);
      if (got > 0) {
        ++chunks;
        spooled_ += static_cast<std::uint64_t>(got);
        if (sink_ == nullptr) continue;
        refusal_ = sink_->write(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!refusal_) close();
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        // The end of what a spool holds now is not the end of the output.
        if (!spools_ && (got == 0 || errno != EAGAIN)) close();
        if (spools_ && got < 0) close();
        break;
      }
    }
  }

  // Reads to the end once the commands are gone; something they left
  // behind outside their group may hold a pipe, so the wait is bounded. A
  // spool is complete by then.
  void finish() {
    if (spools_) {
      for (std::uint64_t before = spooled_ + 1; read_ >= 0 && sink_ != nullptr && spooled_ != before;) {
        before = spooled_;
        take();
      }
      close();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + terminationGrace;
    while (read_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      struct pollfd ready {
        read_, POLLIN, 0
      };
      ::poll(&ready, 1, 100);
      take();
    }
  }

  // The sink's error, success while it took every chunk.
  const Status& refusal() const { return refusal_; }

 private:
  void close() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }

  OutputSink* sink_ = nullptr;
  Status refusal_;
  int read_ = -1;
  bool spools_ = false;
  std::uint64_t spooled_ = 0;  // the bytes of a spool read so far
};

// Hands the commands' standard error to the tool's own as it comes, and
// then to the caller's sink.
class ErrorsTee final : public OutputSink {
 public:
  explicit ErrorsTee(OutputSink& sink) : sink_(sink) {}

  Status write(std::string_view chunk) override {
    for (std::string_view rest = chunk; !rest.empty();) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // a closed standard error loses the text, not the sink's
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return sink_.write(chunk);
  }
  void restart() override { sink_.restart(); }

 private:
  OutputSink& sink_;
};

// ---- pipelines ----

// A pipeline's commands from their start to their end, in one process
// group of their own. Whatever still runs when the object goes is ended and
// collected: no command outlives the tool.
class StartedPipeline {
 public:
  // Starts every command; the first reads input (nullInput: the null
  // device), the last writes into output (nullptr: the tool's standard
  // output), all write their errors into errors (nullptr: the tool's
  // standard error), and relay, if any, stands between the first two. A
  // command that cannot start leaves its neighbours reading or writing a
  // closed pipe, so they end too.
  StartedPipeline(Pipeline pipeline, int input, OutputReader* output, Relay* relay = nullptr,
                  OutputReader* errors = nullptr)
      : pipeline_(std::move(pipeline)), output_(output), relay_(relay), errors_(errors) {
    for (const auto& argv : pipeline_) children_.push_back({.argv = argv});
    start(input);
  }
  ~StartedPipeline() {
    if (!collected_) collect();
  }
  StartedPipeline(const StartedPipeline&) = delete;
  StartedPipeline& operator=(const StartedPipeline&) = delete;

  // Waits for every command to end; an interruption caught by catcher, a
  // command that stopped, a sink that refused the output or a relay that
  // failed ends them all first. An interruption outranks the sink's error,
  // which outranks the relay's, which outranks the commands' failures.
  Status wait(SignalCatcher& catcher) {
    // The interruption is asked first: it may have been caught before the
    // wait began (by a catcher that holds a command), with nothing left in
    // the pipe to wake the poll.
    for (observe(children_); !allEnded(children_) && !anyStopped(children_); observe(children_)) {
      if ((interrupted_ = catcher.interruption()) != 0) break;
      if (refused() || relayFailed()) break;
      struct pollfd wake[5] = {{catcher.fd(), POLLIN, 0},
                               {output_ ? output_->fd() : -1, POLLIN, 0},
                               relay_ ? relay_->sourceWait() : pollfd{-1, 0, 0},
                               relay_ ? relay_->sinkWait() : pollfd{-1, 0, 0},
                               {errors_ ? errors_->fd() : -1, POLLIN, 0}};
      const bool byTurns = output_ != nullptr && output_->readByTurns();
      int timeout = relay_ ? relay_->untilReport() : 1000;
      if (byTurns) timeout = std::min(timeout, spoolTurnMs);
      ::poll(wake, 5, timeout);
      if (wake[1].revents != 0 || byTurns) output_->take();
      if (wake[4].revents != 0) errors_->take();
      keepRelaying(relay_);
    }
    collect();
    if (interrupted_ == 0) interrupted_ = catcher.interruption();
    if (interrupted_ != 0) return stoppedBy(interrupted_, pipeline_);
    if (refused()) return output_ != nullptr && !output_->refusal() ? output_->refusal() : errors_->refusal();
    if (relayFailed()) return stoppedByRelay(relay_->error(), pipeline_);
    return failures();
  }

  bool interrupted() const { return interrupted_ != 0; }
  bool refused() const {
    return (output_ != nullptr && !output_->refusal()) || (errors_ != nullptr && !errors_->refusal());
  }
  bool relayFailed() const { return relay_ != nullptr && relay_->error() != 0; }

 private:
  void start(int input) {
    Spawner spawner(Group::pipeline);
    int previousRead = input;
    bool ownsRead = false;  // input stays the caller's
    const int errorsWrite = errors_ != nullptr ? errors_->open() : -1;
    if (errors_ != nullptr && errorsWrite < 0) {
      children_.front().spawnError = errno;
      return;
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
      int pipeFds[2] = {-1, -1};
      const bool last = i + 1 == children_.size();
      if (!last && !link(i, pipeFds)) {
        children_[i].spawnError = errno;
        break;
      }
      if (last && output_ != nullptr && (pipeFds[1] = output_->open()) < 0) {
        children_[i].spawnError = errno;
        break;
      }
      const pid_t pid = spawner.spawn(children_[i].argv, group_, previousRead, pipeFds[1], errorsWrite);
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
    if (errorsWrite >= 0) ::close(errorsWrite);
  }

  // The pipe from command i to the next, like pipe2: through the relay
  // between the first two commands.
  bool link(std::size_t i, int fds[2]) {
    if (i == 0 && relay_ != nullptr) return relay_->open(fds);
    return ::pipe2(fds, O_CLOEXEC) == 0;
  }

  // Ends whatever still runs, with what it started itself in the group,
  // stops the relay, reads the rest of the output and reaps every command.
  void collect() {
    collected_ = true;
    if (group_ > 0) {
      if (!allEnded(children_)) endChildren(children_, -group_, relay_);
      ::kill(-group_, SIGKILL);
    }
    if (relay_ != nullptr) relay_->close();
    if (output_ != nullptr) output_->finish();
    if (errors_ != nullptr) errors_->finish();
    reap(children_);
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
  OutputReader* output_;
  Relay* relay_;
  OutputReader* errors_;
  std::vector<Child> children_;
  pid_t group_ = 0;
  int interrupted_ = 0;
  bool collected_ = false;
};

// Runs the pipeline; with a sink, the last command writes into it instead
// of the tool's standard output, with a relay, the first two commands are
// linked through it, and with errors, their standard error passes through
// it. Nothing starts once the tool is interrupted.
Status runPipeline(const Pipeline& pipeline, OutputSink* sink, Relay* relay = nullptr,
                   OutputSink* errors = nullptr) {
  if (pipeline.empty()) return {};
  SignalCatcher catcher(ChildEnds::wake);
  if (auto ready = catcher.ready(); !ready) return ready;
  if (const int signo = catcher.interruption(); signo != 0) return stoppedBy(signo, pipeline);
  OutputReader output;
  if (sink != nullptr) output.handTo(*sink);
  std::optional<ErrorsTee> tee;
  OutputReader errorsReader;
  if (errors != nullptr) errorsReader.handTo(tee.emplace(*errors));
  StartedPipeline started(pipeline, nullInput, sink != nullptr ? &output : nullptr, relay,
                          errors != nullptr ? &errorsReader : nullptr);
  return started.wait(catcher);
}

Status streamCommand(const Argv& argv, OutputSink& sink) {
  return runPipeline({argv}, &sink);
}

// The held command reads a pipe whose write end only the tool holds (it is
// closed on exec): closing it is the release. Its signal catcher lives as
// long as it does, so that an interrupt between the commands run meanwhile
// is not lost: the next of them, or the release, is interrupted by it. Its
// output goes into a spool, so that it runs to its end unread.
class HeldProcess final : public HeldCommand {
 public:
  explicit HeldProcess(Argv argv) : argv_(std::move(argv)) {
    catcher_.emplace(ChildEnds::wake);
    int gate[2] = {-1, -1};
    if (!catcher_->ready() || ::pipe2(gate, O_CLOEXEC) != 0) {  // release streams as usual
      catcher_.reset();
      return;
    }
    gate_ = gate[1];
    output_.spoolOutput();
    started_.emplace(Pipeline{argv_}, gate[0], &output_);
    ::close(gate[0]);
  }
  ~HeldProcess() override { closeGate(); }

  using HeldCommand::release;

  void endInput() override { closeGate(); }

  // A failure of the command itself is followed by a second run; an
  // interruption or the sink's own error is not.
  Status release(OutputSink& sink) override {
    if (!started_) return streamCommand(argv_, sink);
    closeGate();
    output_.handTo(sink);
    const Status ran = started_->wait(*catcher_);
    if (ran || started_->interrupted() || started_->refused()) return ran;
    sink.restart();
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
  OutputReader output_;
  std::optional<StartedPipeline> started_;  // goes first, then the output and the catcher
};

// ---- the foreground ----

// Only these stops mean that the command cannot go on: it wants the
// terminal while the tool is not in its foreground. Any other one (the
// operator's ^Z, which stops the tool as well) ends with the job's
// continuation.
bool isTerminalStop(int signo) {
  return signo == SIGTTIN || signo == SIGTTOU;
}

// One command in the tool's own process group with the tool's standard
// streams. The terminal's signals reach it directly; one sent to the tool
// alone (a kill of its pid) ends it from here. It is ended alone: what it
// started in the tool's group cannot be told from the tool.
Status interactCommand(const Argv& argv) {
  SignalCatcher catcher(ChildEnds::wake);
  if (auto ready = catcher.ready(); !ready) return ready;
  if (const int signo = catcher.interruption(); signo != 0) return stoppedBy(signo, {argv});
  std::vector<Child> children = {{.argv = argv}};
  Child& child = children.front();
  const pid_t pid = Spawner(Group::tool).spawn(argv, 0, toolsInput, -1);
  if (pid <= 0) {
    child.spawnError = -pid;
    return fail(outcome(child));
  }
  child.pid = pid;
  int interruptedBy = 0;
  for (observe(children); !child.ended; observe(children)) {
    if (isTerminalStop(child.stopSignal)) break;
    child.stopSignal = 0;
    if ((interruptedBy = catcher.interruption()) != 0) break;
    struct pollfd wake {
      catcher.fd(), POLLIN, 0
    };
    ::poll(&wake, 1, 1000);
  }
  if (!child.ended) endChildren(children, pid);
  reap(children);
  if (interruptedBy == 0) interruptedBy = catcher.interruption();
  if (interruptedBy != 0) return stoppedBy(interruptedBy, {argv});
  if (failed(child)) return fail(outcome(child));
  return {};
}

}  // namespace

Status ProcessRunner::run(const Pipeline& pipeline) {
  return runPipeline(pipeline, nullptr);
}

Status ProcessRunner::run(const Pipeline& pipeline, ByteObserver& observer) {
  Relay relay(observer);
  const Status ran = runPipeline(pipeline, nullptr, pipeline.size() > 1 ? &relay : nullptr);
  observer.passed(relay.passed());
  return ran;
}

Status ProcessRunner::run(const Pipeline& pipeline, ByteObserver* observer, OutputSink& errors) {
  if (observer == nullptr) return runPipeline(pipeline, nullptr, nullptr, &errors);
  Relay relay(*observer);
  const Status ran = runPipeline(pipeline, nullptr, pipeline.size() > 1 ? &relay : nullptr, &errors);
  observer->passed(relay.passed());
  return ran;
}

Result<std::string> ProcessRunner::capture(const Argv& argv) {
  StringSink sink;
  if (auto ran = streamCommand(argv, sink); !ran) return std::unexpected(ran.error());
  return std::move(sink.text);
}

Status ProcessRunner::stream(const Argv& argv, OutputSink& sink) {
  return streamCommand(argv, sink);
}

Status ProcessRunner::interact(const Argv& argv) {
  return interactCommand(argv);
}

std::unique_ptr<HeldCommand> ProcessRunner::hold(const Argv& argv) {
  return std::make_unique<HeldProcess>(argv);
}

std::shared_ptr<CommandRunner> NewProcessRunner() {
  return std::make_shared<ProcessRunner>();
}

}  // namespace vrk::host
