/*
 * Starts container processes with fork and exec and looks after them until they are reaped.
 * startProcess resolves the program and puts all the child needs into a ChildPlan before forking;
 * runChild then sets up session, mounts, working directory and streams, and calls execve. A
 * close-on-exec pipe joins the two sides: a ChildFailure read from it means a step failed, and end
 * of file means the program is running. After that a ChildProcess owns the pid and its pidfd, and
 * the exit code it stores marks the process as reaped.
 */
#include "kubesim/runtime/container_process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace kubesim {
namespace {

// What a child reports through its status pipe when it fails before exec.
enum class Step : int { session, ns, makePrivate, bindMount, readOnly, workingDir, streams, exec };

// Crosses the pipe as raw bytes. It is far below PIPE_BUF, so the single write in failChild
// arrives whole and the parent needs no loop to assemble it.
struct ChildFailure {
  Step step;
  int index;  // the mount, for the mount steps
  int error;
};

// Everything the child needs, prepared before fork: after fork the child
// may only make system calls, since another thread may hold the heap lock.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argvStorage;
  std::vector<std::string> envStorage;
  // Points into argvStorage, as envp does into envStorage. Moving the plan keeps these pointers
  // valid, but a copy would still point at the strings of the original.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<std::string> sources;
  std::vector<std::string> targets;
  std::vector<bool> readOnly;
  std::string workingDir;
  std::array<int, 3> streams{};
  bool privateMounts = false;
  pid_t parent = 0;
};

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string errorText(int error) {
  return lowerFirst(std::generic_category().message(error));
}

std::string envValue(const std::vector<std::string>& env, const std::string& name) {
  // The first entry wins when a name occurs twice. Matching up to the "=" keeps PATH from matching
  // an entry such as PATHS=x.
  for (const auto& entry : env) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return "";
}

// The file a program name stands for: names with a "/" as they are (relative
// ones to the working directory), others searched in the container's PATH.
vrk::Result<std::string> resolveProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty()) return vrk::fail("exec: \"\": executable file not found in $PATH");
  if (name.find('/') != std::string::npos) return name;
  const std::string path = envValue(env, "PATH");
  std::size_t start = 0;
  // For "/usr/bin:/bin", of size 13, the passes take positions 0 to 8 and 9 to 13, then start
  // becomes 14 and the loop ends. An empty PATH gives one empty entry, which is skipped like
  // relative ones.
  while (start <= path.size()) {
    const auto end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    // The file type is checked too, because a directory with its execute bit set would pass
    // access().
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return vrk::fail("exec: \"" + name + "\": executable file not found in $PATH");
}

ChildPlan makePlan(const ProcessSpec& spec, std::string program, const std::array<int, 3>& streams) {
  ChildPlan plan;
  plan.program = std::move(program);
  plan.argvStorage = spec.argv;
  plan.envStorage = spec.env;
  // The pointers are taken once the storage is complete, since a later push_back could move the
  // strings. execve needs both arrays to end in a null pointer.
  for (auto& word : plan.argvStorage) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  for (auto& entry : plan.envStorage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  for (const auto& mount : spec.mounts) {
    plan.sources.push_back(mount.source.string());
    plan.targets.push_back(mount.target.string());
    plan.readOnly.push_back(mount.readOnly);
  }
  plan.workingDir = spec.workingDir.string();
  plan.streams = streams;
  plan.privateMounts = spec.mountNamespace == MountNamespace::private_;
  plan.parent = ::getpid();
  return plan;
}

[[noreturn]] void failChild(int statusFd, Step step, int index) {
  // errno is saved first, before write() can change it. The child leaves through _exit so that it
  // runs none of the simulator's exit handlers and flushes none of its copied buffers.
  const ChildFailure failure{step, index, errno};
  [[maybe_unused]] const auto written = ::write(statusFd, &failure, sizeof failure);
  ::_exit(127);
}

// The signal mask and ignored signals survive execve, so without this the container would inherit
// the simulator's. The calls for SIGKILL and SIGSTOP fail, which does no harm as their action
// cannot change.
void resetSignals() {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
}

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void runChild(const ChildPlan& plan, int statusFd) {
  resetSignals();
  // Makes the child leader of a new process group whose id is its pid; killGroup relies on that
  // when it signals -pid.
  if (::setsid() < 0) failChild(statusFd, Step::session, 0);
  // The container dies with the simulator rather than outliving it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the simulator died before prctl took effect, no death signal will come, but the parent pid
  // has changed. 137 is 128 + 9, the code of a process ended by SIGKILL.
  if (::getppid() != plan.parent) ::_exit(137);
  if (plan.privateMounts) {
    if (::unshare(CLONE_NEWNS) < 0) failChild(statusFd, Step::ns, 0);
    // A new namespace can still share mount events with the old one. Without this step the bind
    // mounts below could appear in the simulator's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
      failChild(statusFd, Step::makePrivate, 0);
    }
    // Mounts are made in list order, so a target inside another mount's target has to come after
    // it.
    for (std::size_t i = 0; i < plan.targets.size(); ++i) {
      const int index = static_cast<int>(i);
      if (::mount(plan.sources[i].c_str(), plan.targets[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0) {
        failChild(statusFd, Step::bindMount, index);
      }
      // The kernel ignores MS_RDONLY when a bind mount is created, so read-only takes a second
      // call that remounts it.
      if (plan.readOnly[i] && ::mount(nullptr, plan.targets[i].c_str(), nullptr,
                                      MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr) < 0) {
        failChild(statusFd, Step::readOnly, index);
      }
    }
  }
  // Comes after the mounts so that a working directory inside a volume resolves to the volume and
  // not to the folder beneath it.
  if (::chdir(plan.workingDir.c_str()) < 0) failChild(statusFd, Step::workingDir, 0);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.streams[static_cast<std::size_t>(target)], target) < 0)
      failChild(statusFd, Step::streams, 0);
  }
  // Nothing of the simulator (sockets, other containers' pipes) may stay
  // open in the container: a held socket would keep a connection alive.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::fcntl(statusFd, F_SETFD, FD_CLOEXEC);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  failChild(statusFd, Step::exec, 0);
}

std::string failureText(const ChildFailure& failure, const ProcessSpec& spec, const std::string& program) {
  // Evaluated for the two mount steps alone, as index is a plain 0 for the others, where the list
  // may be empty.
  const auto mount = [&]() -> const BindMount& {
    return spec.mounts.at(static_cast<std::size_t>(failure.index));
  };
  switch (failure.step) {
    case Step::session:
      return "setsid: " + errorText(failure.error);
    case Step::ns:
      return "unshare mount namespace: " + errorText(failure.error);
    case Step::makePrivate:
      return "make mounts private: " + errorText(failure.error);
    case Step::bindMount:
      return "mount " + mount().source.string() + " on " + mount().target.string() + ": " +
             errorText(failure.error);
    case Step::readOnly:
      return "remount " + mount().target.string() + " read-only: " + errorText(failure.error);
    case Step::workingDir:
      return "chdir to cwd (\"" + spec.workingDir.string() +
             "\") set in config.json failed: " + errorText(failure.error);
    case Step::streams:
      return "set up standard streams: " + errorText(failure.error);
    case Step::exec:
      break;
  }
  return "exec: \"" + program + "\": " + errorText(failure.error);
}

// An exit with 3 gives 3, and a death by SIGTERM (15) gives 143.
int exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

// Retries when a signal interrupts the wait. The returned status means something only if exited is
// true.
int waitForPid(pid_t pid, int options, bool& exited) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  exited = result == pid;
  return status;
}

// Closes its descriptor when it goes out of scope, which covers the early returns of startProcess.
// reset() may be called earlier and more than once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)) {}

// The process held so far is killed and reaped before the new one is taken over, so an assignment
// can block for a moment.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  if (pid_ > 0 && !exitCode_) {
    killGroup(SIGKILL);
    wait();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

void ChildProcess::killGroup(int signal) const {
  // Once the process is reaped the kernel may reuse its pid, so a signal sent then could hit an
  // unrelated group.
  if (pid_ > 0 && !exitCode_) ::kill(-pid_, signal);
}

int ChildProcess::wait() {
  // A child can be reaped only once, so the code is kept and later calls return it at once. 255
  // stands for a wait that failed.
  if (!exitCode_) {
    bool exited = false;
    const int status = waitForPid(pid_, 0, exited);
    exitCode_ = exited ? exitCodeOf(status) : 255;
  }
  return *exitCode_;
}

vrk::Result<ChildProcess> startProcess(const ProcessSpec& spec) {
  if (spec.argv.empty()) return vrk::fail("no command specified");
  auto program = resolveProgram(spec.argv.front(), spec.env);
  if (!program) return std::unexpected(program.error());

  Descriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.get() < 0) return vrk::fail("open /dev/null: " + errorText(errno));
  const auto stream = [&](int fd) { return fd >= 0 ? fd : devNull.get(); };
  const ChildPlan plan =
      makePlan(spec, *program, {stream(spec.stdinFd), stream(spec.stdoutFd), stream(spec.stderrFd)});

  std::array<int, 2> status{};
  if (::pipe2(status.data(), O_CLOEXEC) < 0) return vrk::fail("pipe: " + errorText(errno));
  Descriptor statusRead(status[0]);
  Descriptor statusWrite(status[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return vrk::fail("fork: " + errorText(errno));
  if (pid == 0) runChild(plan, statusWrite.get());
  // The parent has to drop its copy of the write end, or the read below would never see end of
  // file after a successful exec.
  statusWrite.reset();

  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(statusRead.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    bool exited = false;
    // Reaps the failed child so that it does not remain as a zombie.
    waitForPid(pid, 0, exited);
    return vrk::fail(failureText(failure, spec, spec.argv.front()));
  }
  // The child has not been reaped yet, so its pid cannot have passed to another process even if it
  // has already exited.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    bool exited = false;
    waitForPid(pid, 0, exited);
    return vrk::fail("pidfd_open: " + errorText(error));
  }
  return ChildProcess(pid, pidfd);
}

// Tries the calls in a forked child, because unshare would otherwise move the simulator itself
// into a new namespace.
bool mountNamespacesAvailable() {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool works =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ::_exit(works ? 0 : 1);
  }
  bool exited = false;
  const int status = waitForPid(pid, 0, exited);
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kubesim
