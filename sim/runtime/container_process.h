// A process of a container: started in its own session (so that its whole
// process group can be killed) with the container's working directory,
// environment and standard streams, and with the container's volumes bound
// at their mount paths in a private mount namespace. Nothing is mounted in
// the simulator's own namespace, so the volumes are only visible where the
// container looks for them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace kubesim {

struct BindMount {
  std::filesystem::path source;  // folder of the volume
  std::filesystem::path target;  // where it shows, inside the container's root
  bool readOnly = false;
};

enum class MountNamespace {
  shared,   // the simulator's own; mounts must be empty
  private_  // a new one holding the mounts
};

struct ProcessSpec {
  std::filesystem::path workingDir;
  MountNamespace mountNamespace = MountNamespace::private_;
  std::vector<BindMount> mounts;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value
  // Descriptors for the standard streams; -1 stands for /dev/null.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// A started process. Owning it means reaping it: a process still running
// when its owner goes is killed with its group and reaped.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Readable once the process has exited.
  int pidfd() const { return pidfd_; }
  // Signals the process's whole group.
  void killGroup(int signal) const;
  // Blocks until the process exits; the exit code, or 128 + the signal.
  int wait();

 private:
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exitCode_;
};

// Starts a process; the error reads as a container runtime reports it, such
// as: exec: "tarr": executable file not found in $PATH.
vrk::Result<ChildProcess> startProcess(const ProcessSpec& spec);

// Whether this process may make private mount namespaces and bind mounts.
bool mountNamespacesAvailable();

}  // namespace kubesim
