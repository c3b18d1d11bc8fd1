// The kubelet of one pod: runs its init containers in order, then its main
// containers, as processes in the pod's sandbox; reports each change of state
// to the cluster; serves the containers' logs and starts exec processes in
// them. Restart policy is always treated as Never: nothing restarts.
//
// One thread per pod supervises the containers. stop() may be called from any
// thread (the API server's, holding its own locks): it never waits for that
// thread and never calls into the cluster.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kubesim/runtime/container_env.h"
#include "kubesim/runtime/container_process.h"
#include "kubesim/runtime/image_catalog.h"
#include "kubesim/runtime/pod_sandbox.h"
#include "kubesim/runtime/pod_status.h"
#include "kubesim/runtime/runtime.h"
#include "kubesim/runtime/runtime_faults.h"
#include "util/error.h"

namespace kubesim {

// What every pod's kubelet shares.
struct NodeContext {
  ClusterView& cluster;
  const ImageCatalog& images;
  FaultTable& faults;
  MountMode mountMode = MountMode::bind;
  std::string hostIP;
  // Given to every container as KUBESIM_VOLUMES: the folder of all claims.
  std::filesystem::path volumesDir;
};

class PodRunner {
 public:
  PodRunner(NodeContext& node, nlohmann::json pod, std::filesystem::path podDir, std::string podIP);
  PodRunner(const PodRunner&) = delete;
  PodRunner& operator=(const PodRunner&) = delete;
  ~PodRunner();

  void start();
  // Kills the pod's processes and ends its supervision; returns at once.
  void stop();
  // Waits for the supervising thread, which ends soon after stop().
  void join();

  const std::string& ns() const { return ns_; }
  const std::string& name() const { return name_; }
  const std::string& uid() const { return uid_; }

  // The container a log or exec request names (empty: the only one); the
  // error is the API server's BadRequest message.
  vrk::Result<std::string> containerFor(const std::string& requested) const;

  // The container's log file once it has started; for a container still
  // waiting, the error is the kubelet's message.
  vrk::Result<std::filesystem::path> logFile(const std::string& container);
  // True once the container will write no more: it ended, or the pod stopped.
  bool outputEnded(const std::string& container);
  bool running(const std::string& container);
  // True once the supervising thread has nothing left to do.
  bool finished() const { return finished_; }
  // Waits until some container changes state, or the timeout passes.
  void waitForChange(std::chrono::milliseconds timeout);

  // Starts a process in a running container, as exec does; the error is the
  // container runtime's message. The process is killed if the container
  // ends or the pod stops; call endExec before reaping it.
  vrk::Result<ChildProcess> startExec(const std::string& container, const std::vector<std::string>& argv,
                                      int stdinFd, int stdoutFd, int stderrFd);
  void endExec(pid_t pid);

  // The status last reported (for tests and the log of the runtime).
  nlohmann::json status();

 private:
  struct Container {
    nlohmann::json spec;
    bool init = false;
    std::size_t index = 0;  // in state_.initContainers or state_.containers
    std::optional<ChildProcess> process;
    std::vector<std::string> env;
    std::vector<BindMount> mounts;
    std::filesystem::path workingDir;
  };
  enum class Launch { started, retry, blocked };

  void run();
  void initialiseState();
  bool prepareSandbox();
  bool runInitContainers();
  void superviseMainContainers();
  Launch launch(Container& container);
  Launch launchUntilStarted(Container& container);
  void finish(Container& container);
  // What the status of a container that ended with exitCode says: with the
  // policy FallbackToLogsOnError and a non-zero code, the end of its log.
  std::string terminationMessage(const Container& container, int exitCode) const;
  // Waits for one of the fds (or the stop signal); the ready ones come back.
  std::vector<int> waitFor(const std::vector<int>& fds, int timeoutMs);
  void waitForStop();
  void cleanUp();
  void report();
  bool stopping();

  ContainerStatus& statusOf(const Container& container);
  Container* find(const std::string& name);
  void setWaiting(Container& container, const std::string& reason, const std::string& message);
  void setTerminated(Container& container, int exitCode, const std::string& reason,
                     const std::string& message);
  void changed();
  std::vector<EnvVar> baseEnvironment() const;

  NodeContext& node_;
  const nlohmann::json pod_;
  const std::string ns_;
  const std::string name_;
  const std::string uid_;
  const std::filesystem::path podDir_;
  const std::string podIP_;
  int stopFd_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  PodState state_;
  std::vector<Container> containers_;  // init containers first
  std::optional<PodSandbox> sandbox_;
  std::map<pid_t, std::string> execs_;  // process group -> container
  nlohmann::json lastStatus_;
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

}  // namespace kubesim
