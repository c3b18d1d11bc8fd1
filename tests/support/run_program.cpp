#include "support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

#include "support/temp_dir.h"

namespace vrk::test {
namespace {

struct Pipe {
  Pipe() {
    if (pipe(fds.data()) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (fds[end] >= 0) close(fds[end]);
    fds[end] = -1;
  }
  std::array<int, 2> fds{-1, -1};
};

// A program of a test that runs longer has hung.
constexpr auto programLimit = std::chrono::seconds(120);

// Reads both pipes until both reach their end, so that a child filling one
// of them never blocks while the other is being read. A child still writing
// after the limit is killed, which ends its pipes; false then.
bool drain(pid_t pid, Pipe& out, Pipe& err, ProgramResult& result) {
  std::array<pollfd, 2> polled{pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  int open = 0;
  for (const pollfd& p : polled) open += p.fd >= 0 ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + programLimit;
  bool inTime = true;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (inTime && left.count() <= 0) {
      kill(pid, SIGKILL);
      inTime = false;
    }
    const int ready = poll(polled.data(), polled.size(), inTime ? static_cast<int>(left.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polled[i].fd = -1;
        --open;
      }
    }
  }
  return inTime;
}

}  // namespace

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         ChildStdout stdoutMode) {
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutMode == ChildStdout::closed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
  // Without a reader from the start, the first write fails.
  if (stdoutMode == ChildStdout::readerGone) {
    out.closeEnd(0);
  } else {
    posix_spawn_file_actions_addclose(&actions, out.fds[0]);
  }
  posix_spawn_file_actions_addclose(&actions, err.fds[0]);
  posix_spawn_file_actions_addclose(&actions, out.fds[1]);
  posix_spawn_file_actions_addclose(&actions, err.fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child starts as from a shell, whatever this process does with
  // SIGPIPE: a write to a pipe without reader would kill it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(spawned));
  out.closeEnd(1);
  err.closeEnd(1);

  ProgramResult result;
  const bool inTime = drain(pid, out, err, result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!inTime) result.err += "\n[killed by the test after " + std::to_string(programLimit.count()) + " s]\n";
  return result;
}

bool processGone(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command's name, which may hold blanks and ")".
  const auto nameEnd = stat.rfind(')');
  return stat.empty() || (nameEnd != std::string::npos && stat.compare(nameEnd + 2, 1, "Z") == 0);
}

}  // namespace vrk::test
