/*
 * Forks a child that leads a new session, connects it to either a fresh pseudo-terminal or two
 * pipes, and collects its output until it ends or the limit passes. The helpers prepare the
 * program path, arguments and environment before the fork, so that the child only has to set up
 * its descriptors and exec. The parent then loops over three tasks: checking whether the child has
 * ended, enforcing the deadline, and reading whatever poll reports. Descriptors that a mode does
 * not use stay at -1, which both closeFd and poll skip.
 */
#include "support/new_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vrk::test {
namespace {

// Resetting fd to -1 makes a second call on the same variable do nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// argv[0] as execve needs it: looked up on this process's PATH.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    // For the last folder find gives npos, which min turns into the length. With "/a:/b" the
    // entries are [0,2) and [3,5); at then becomes 6, past the length of 5, and the loop ends.
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  throw std::runtime_error(name + " is not on PATH");
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Inherited entries whose name is overridden are left out, so that the child sees one value
    // for it, the one appended below.
    if (!overrides.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into strings, which must outlive it and stay unchanged until execve. The null
// at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& text : strings) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Appends what fd has to into; false once it has nothing more to give (end
// of file, or EIO from a terminal whose other side is closed).
bool readSome(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

SessionResult runInNewSession(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& environment, Terminal terminal,
                              std::chrono::seconds limit) {
  // Everything the child needs is made before fork: after it, the child may
  // only make system calls.
  const std::string program = programPath(argv.at(0));
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(environment);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);

  int master = -1;
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  char slaveName[128] = {};
  if (terminal == Terminal::silent) {
    // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal, and
    // O_CLOEXEC keeps the master side out of the program the child executes.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
      closeFd(master);
      throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
  } else if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Blocked and ignored signals survive an exec, so the child clears its mask and restores
    // SIGPIPE to start the program with defaults. setsid succeeds because a newly forked child
    // does not lead a process group.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    if (terminal == Terminal::silent) {
      // The first terminal a session leader opens becomes its controlling
      // terminal.
      const int slave = ::open(slaveName, O_RDWR);
      if (slave < 0) ::_exit(126);
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
      // If open returned 0, 1 or 2, the descriptor is itself a standard stream and must stay open.
      if (slave > 2) ::close(slave);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0) ::_exit(126);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (null > 2) ::close(null);
    }
    ::execve(program.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  // The parent's copies of the write ends have to go, or the pipes would never report end of file.
  closeFd(out[1]);
  closeFd(err[1]);

  SessionResult result;
  std::array<pollfd, 2> watched{pollfd{terminal == Terminal::silent ? master : out[0], POLLIN, 0},
                                pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool exited = false;
  bool killed = false;
  while (true) {
    // Once the child is reaped its pid may be reused, so exited prevents any further wait or kill
    // on it.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    // The negative pid addresses the whole process group, whose id equals the child's pid after
    // setsid. The wait that follows can block, since SIGKILL cannot be caught.
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      exited = killed = true;
    }
    // Once the leader has ended, what is left to read is read at once: a
    // process it left behind may hold the other side open for ever.
    const int ready = ::poll(watched.data(), watched.size(), exited ? 0 : 100);
    if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    bool open = false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd >= 0 && ready > 0 && watched[i].revents != 0 && !readSome(watched[i].fd, *into[i])) {
        // A stream at its end is taken out of the poll set; otherwise poll would return at once
        // each time and the loop would spin until the child exits.
        watched[i].fd = -1;
      }
      open = open || watched[i].fd >= 0;
    }
    // Both conditions matter: a child may close its output and run on, and one that has ended may
    // leave output unread. After the exit the loop goes on while poll finds data, and stops when
    // nothing is ready or both streams have ended.
    if (exited && (ready <= 0 || !open)) break;
  }
  closeFd(master);
  closeFd(out[0]);
  closeFd(err[0]);

  result.ended = !killed;
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (terminal == Terminal::silent) {
    std::string text;
    for (std::size_t i = 0; i < result.out.size(); ++i) {
      // The terminal writes a newline as "\r\n", so "a\r\nb" becomes "a\nb". A "\r" not followed
      // by "\n" is kept.
      if (result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n') continue;
      text += result.out[i];
    }
    result.out = std::move(text);
  }
  return result;
}

}  // namespace vrk::test
