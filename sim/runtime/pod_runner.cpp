/*
 * Runs one pod on its own thread: prepares the sandbox, runs the init containers one by one,
 * starts the main containers together, then keeps the sandbox until the pod is stopped. The thread
 * changes state_ under mutex_ and report() sends the result to the cluster with the lock released.
 * Log and exec requests come in from other threads and read the same state under the same lock.
 * stop() kills the processes and makes stopFd_ readable, which ends every wait of the thread; the
 * thread then reaps the processes and removes the sandbox.
 */
#include "kubesim/runtime/pod_runner.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

namespace kubesim {
namespace {

// Two digits per byte, high half first: the byte 0x0a becomes "0a", so a 32-byte id gives 64
// characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

std::string newContainerId() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::fill(std::begin(bytes), std::end(bytes), 0);
  return "containerd://" + hex(bytes, sizeof bytes);
}

// A stable digest per image name, in the form a runtime reports.
std::string imageIdOf(const std::string& image) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest covers the whole name with its tag, so "app:1" and "app:2" get different ids
  // although both begin with "app@sha256:".
  EVP_Digest(image.data(), image.size(), digest, &size, EVP_sha256(), nullptr);
  const auto colon = image.rfind(':');
  const auto slash = image.rfind('/');
  // A colon before the last slash belongs to a registry port, not to a tag: "localhost:5000/app"
  // is kept whole, while "localhost:5000/app:1" loses ":1".
  const bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
  return (tagged ? image.substr(0, colon) : image) + "@sha256:" + hex(digest, size);
}

// The end of a container's log as the kubelet takes it for a termination
// message: the last 80 lines, at most 2048 bytes.
std::string logTail(const std::filesystem::path& log) {
  constexpr std::size_t maxBytes = 2048;
  constexpr int maxLines = 80;
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The byte limit applies first and may cut into a line, so the first line kept can be a partial
  // one.
  if (text.size() > maxBytes) text.erase(0, text.size() - maxBytes);
  std::size_t start = text.size();
  for (int lines = 0; start > 0; --start) {
    // A newline that ends the text closes the last line and is not counted. The 80th newline
    // before it stops the scan with start just behind it, which leaves exactly 80 lines.
    if (text[start - 1] == '\n' && start != text.size() && ++lines == maxLines) break;
  }
  return text.substr(start);
}

// The text logFile() gives for a container without a log yet; reasons other than the two pull
// errors pass through unchanged.
std::string waitingText(const std::string& reason) {
  if (reason == "ErrImagePull") return "image can't be pulled";
  if (reason == "ImagePullBackOff") return "trying and failing to pull image";
  return reason;
}

std::vector<std::string> asStrings(const std::vector<EnvVar>& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

// ns_, name_ and uid_ are read from pod_, not from the moved parameter, so the class must declare
// pod_ ahead of them.
PodRunner::PodRunner(NodeContext& node, nlohmann::json pod, std::filesystem::path podDir, std::string podIP)
    : node_(node),
      pod_(std::move(pod)),
      ns_(pod_["metadata"].value("namespace", "")),
      name_(pod_["metadata"].value("name", "")),
      uid_(pod_["metadata"].value("uid", "")),
      podDir_(std::move(podDir)),
      podIP_(std::move(podIP)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  for (const char* list : {"initContainers", "containers"}) {
    std::size_t index = 0;
    for (const auto& spec : pod_["spec"].value(list, nlohmann::json::array())) {
      Container container;
      container.spec = spec;
      container.init = std::string_view(list) == "initContainers";
      // Counts within its own list, so the first init container and the first main container both
      // have index 0. statusOf() relies on this.
      container.index = index++;
      containers_.push_back(std::move(container));
    }
  }
  // Before the runner's thread starts: a log or exec request may look up a
  // container's status as soon as the pod exists.
  initialiseState();
}

// The order matters: the thread leaves its final wait only after stop(), and it polls stopFd_
// until it has been joined.
PodRunner::~PodRunner() {
  stop();
  join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void PodRunner::start() {
  thread_ = std::thread([this] { run(); });
}

void PodRunner::join() {
  if (thread_.joinable()) thread_.join();
}

// Can be called more than once and from any thread; it signals but does not wait. launch() and
// startExec() check stopping_ under the same mutex, so a process is either registered in time to
// be killed here or not started at all.
void PodRunner::stop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  for (const auto& container : containers_) {
    if (container.process) container.process->killGroup(SIGKILL);
  }
  // A negative pid signals the whole process group, so children of the exec's command are reached
  // too.
  for (const auto& [pid, container] : execs_) ::kill(-pid, SIGKILL);
  if (sandbox_) {
    if (auto restored = sandbox_->restoreVolumes(); !restored) {
      std::cerr << "kubesim: pod " << ns_ << "/" << name_ << ": " << restored.error().message() << "\n";
    }
  }
  // Nothing here reads the counter back, so stopFd_ stays readable and later calls of waitFor()
  // return at once as well.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
  changed_.notify_all();
}

void PodRunner::run() {
  report();
  // This fault leaves the pod in its initial waiting state: no sandbox and no container until it
  // is stopped.
  if (node_.faults.take(FaultKind::podPending, ns_, name_, "")) {
    waitForStop();
  } else if (prepareSandbox()) {
    report();
    if (runInitContainers()) superviseMainContainers();
    // Ended containers keep their logs until the pod is stopped, because cleanUp() removes the
    // sandbox.
    waitForStop();
  } else {
    report();
    waitForStop();
  }
  cleanUp();
  finished_ = true;
}

void PodRunner::initialiseState() {
  std::lock_guard lock(mutex_);
  state_.hostIP = node_.hostIP;
  state_.podIP = podIP_;
  state_.startTime = rfc3339Now();
  state_.qosClass = qosClassOf(pod_["spec"]);
  const bool hasInit =
      std::any_of(containers_.begin(), containers_.end(), [](const Container& c) { return c.init; });
  for (const auto& container : containers_) {
    ContainerStatus status;
    status.name = container.spec.value("name", "");
    status.image = container.spec.value("image", "");
    // One init container is enough to make the main containers report "PodInitializing" too;
    // without any, they report "ContainerCreating".
    status.reason = container.init || hasInit ? "PodInitializing" : "ContainerCreating";
    (container.init ? state_.initContainers : state_.containers).push_back(status);
  }
}

// Prepares without the lock, so stop() can run in the meantime. A failure is not retried: its
// message goes to every container, and run() reports it and waits for the stop.
bool PodRunner::prepareSandbox() {
  auto sandbox = PodSandbox::prepare(pod_, podDir_, node_.cluster, node_.mountMode);
  std::lock_guard lock(mutex_);
  // Once stopping, volumes must not be relocated: stop() has already run without seeing a sandbox,
  // so it would not restore them.
  if (sandbox && node_.mountMode == MountMode::relocate && !stopping_) {
    if (auto relocated = sandbox->relocateVolumes(pod_); !relocated) {
      sandbox->restoreVolumes();
      sandbox = std::unexpected(relocated.error());
    }
  }
  if (!sandbox) {
    for (auto& container : containers_) {
      ContainerStatus& status = statusOf(container);
      status.message = sandbox.error().message();
    }
    return false;
  }
  // Stored even when the pod is already stopping, so that cleanUp() removes it; the return value
  // then keeps containers from being launched.
  sandbox_ = std::move(*sandbox);
  state_.sandboxReady = true;
  return !stopping_;
}

// Strictly in the order of the spec. A stop, a blocked launch or a non-zero exit code returns
// false, and the main containers are then not started.
bool PodRunner::runInitContainers() {
  for (auto& container : containers_) {
    if (!container.init) continue;
    if (launchUntilStarted(container) != Launch::started) return false;
    report();
    // There is no process when launch() ended the container itself, by a fault or a failed start.
    // Its status already holds the exit code checked below, such as 128 for a failed start.
    if (container.process) {
      const auto ready = waitFor({container.process->pidfd()}, -1);
      if (ready.empty()) return false;  // stopped
      finish(container);
      report();
    }
    std::lock_guard lock(mutex_);
    if (statusOf(container).exitCode != 0) return false;
  }
  return true;
}

// pending holds the containers whose launch must be tried again. Blocked ones drop out, and ended
// ones are not restarted. The loop returns when nothing runs and nothing is pending, or on a stop.
void PodRunner::superviseMainContainers() {
  std::vector<Container*> pending;
  for (auto& container : containers_) {
    if (!container.init) pending.push_back(&container);
  }
  while (true) {
    std::vector<Container*> retry;
    for (Container* container : pending) {
      if (launch(*container) == Launch::retry) retry.push_back(container);
    }
    pending = retry;
    report();

    std::vector<int> fds;
    std::vector<Container*> running;
    {
      std::lock_guard lock(mutex_);
      for (auto& container : containers_) {
        // An ended container keeps its process object, so the phase is what keeps finish() from
        // being called on it again.
        if (!container.init && container.process && statusOf(container).phase == ContainerPhase::running) {
          fds.push_back(container.process->pidfd());
          running.push_back(&container);
        }
      }
    }
    if (running.empty() && pending.empty()) return;
    // With a launch to retry, wakes after a second at the latest; otherwise sleeps until a process
    // ends or the pod stops.
    const auto ready = waitFor(fds, pending.empty() ? -1 : 1000);
    if (stopping()) return;
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (std::find(ready.begin(), ready.end(), fds[i]) != ready.end()) finish(*running[i]);
    }
  }
}

// Tries once a second and reports the waiting reason between tries; a stop ends it as blocked.
PodRunner::Launch PodRunner::launchUntilStarted(Container& container) {
  while (true) {
    const Launch result = launch(container);
    if (result != Launch::retry) return result;
    report();
    waitFor({}, 1000);
    if (stopping()) return Launch::blocked;
  }
}

// Returns retry only for an environment that can't be built yet, and blocked for a stop or an
// error that another try would not mend. started may also mean already terminated, so callers must
// look at the process or the phase.
PodRunner::Launch PodRunner::launch(Container& container) {
  const std::string name = container.spec.value("name", "");
  const std::string imageName = container.spec.value("image", "");
  const Image* image = node_.images.find(imageName);
  if (image == nullptr) {
    std::lock_guard lock(mutex_);
    setWaiting(container, "ErrImagePull",
               "failed to pull and unpack image \"" + imageName + "\": the scenario declares no such image");
    return Launch::blocked;
  }
  // Secrets are looked up without holding the lock: the cluster may be
  // calling stop() while it holds its own.
  PodAddresses addresses{podIP_, node_.hostIP};
  auto env =
      containerEnvironment(pod_, container.spec, addresses, baseEnvironment(),
                           [&](const std::string& secret) { return node_.cluster.getSecret(ns_, secret); });
  std::lock_guard lock(mutex_);
  // stop() may have run during the lookup above; a process started now would miss its kill.
  if (stopping_) return Launch::blocked;
  if (!env) {
    setWaiting(container, "CreateContainerConfigError", env.error().message());
    // A missing secret may still be created, so this is worth another try.
    return Launch::retry;
  }
  const auto argv = containerCommandLine(*image, container.spec);
  if (argv.empty()) {
    setWaiting(container, "CreateContainerError", "no command specified");
    return Launch::blocked;
  }
  auto mounts = sandbox_->mountsOf(container.spec);
  if (!mounts) {
    setWaiting(container, "CreateContainerConfigError", mounts.error().message());
    return Launch::blocked;
  }
  // Kept in the container because startExec() gives its commands the same environment, mounts and
  // directory.
  container.env = asStrings(*env);
  container.mounts = std::move(*mounts);
  container.workingDir = sandbox_->workingDir(container.spec);

  ContainerStatus& status = statusOf(container);
  status.imageId = imageIdOf(imageName);
  status.containerId = newContainerId();
  status.startedAt = rfc3339Now();
  // The container ends without running anything. The fault's message must be in the log before
  // terminationMessage() reads its tail.
  if (const auto fault = node_.faults.take(FaultKind::containerExit, ns_, name_, name)) {
    if (!fault->message.empty())
      std::ofstream(sandbox_->logFile(name), std::ios::app) << fault->message << "\n";
    setTerminated(container, fault->exitCode, fault->exitCode == 0 ? "Completed" : "Error",
                  terminationMessage(container, fault->exitCode));
    return Launch::started;
  }

  // Both output streams share this one descriptor, so the log holds them in the order they were
  // written.
  const int log = ::open(sandbox_->logFile(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ProcessSpec spec;
  spec.workingDir = container.workingDir;
  spec.mountNamespace =
      sandbox_->mode() == MountMode::bind ? MountNamespace::private_ : MountNamespace::shared;
  spec.mounts = container.mounts;
  spec.argv = argv;
  spec.env = container.env;
  spec.stdoutFd = log;
  spec.stderrFd = log;
  auto process = startProcess(spec);
  if (log >= 0) ::close(log);
  if (!process) {
    setTerminated(container, 128, "StartError", process.error().message());
    return Launch::started;
  }
  container.process = std::move(*process);
  status.phase = ContainerPhase::running;
  // Clears what an earlier retry left, such as "CreateContainerConfigError".
  status.reason.clear();
  status.message.clear();
  changed();
  return Launch::started;
}

// Called only once the pidfd is readable: the process has ended, so wait() doesn't hold the mutex
// for long.
void PodRunner::finish(Container& container) {
  std::lock_guard lock(mutex_);
  const int code = container.process->wait();
  const std::string name = container.spec.value("name", "");
  // Processes of an exec die with their container.
  for (const auto& [pid, owner] : execs_) {
    if (owner == name) ::kill(-pid, SIGKILL);
  }
  setTerminated(container, code, code == 0 ? "Completed" : "Error", terminationMessage(container, code));
}

// Empty unless the container failed and its policy asks for the log. Callers hold mutex_, as
// sandbox_ is read here.
std::string PodRunner::terminationMessage(const Container& container, int exitCode) const {
  if (exitCode == 0 || container.spec.value("terminationMessagePolicy", "") != "FallbackToLogsOnError" ||
      !sandbox_)
    return "";
  return logTail(sandbox_->logFile(container.spec.value("name", "")));
}

// Returns the descriptors that are ready. An empty result means timeout, stop or a failed poll, so
// callers check stopping() where it matters. A timeout of -1 waits without limit.
std::vector<int> PodRunner::waitFor(const std::vector<int>& fds, int timeoutMs) {
  std::vector<pollfd> polled{{stopFd_, POLLIN, 0}};
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  int count;
  do {
    count = ::poll(polled.data(), polled.size(), timeoutMs);
  } while (count < 0 && errno == EINTR);
  std::vector<int> ready;
  // Slot 0 is stopFd_: a stop wins even when a process has ended at the same moment.
  if (count <= 0 || polled[0].revents != 0) return ready;
  for (std::size_t i = 1; i < polled.size(); ++i) {
    if (polled[i].revents != 0) ready.push_back(polled[i].fd);
  }
  return ready;
}

void PodRunner::waitForStop() {
  while (!stopping()) waitFor({}, -1);
}

// Runs only after a stop, when the processes have been killed; otherwise wait() could block with
// the mutex held. It also reaches containers that finish() has waited for, so wait() must allow a
// second call.
void PodRunner::cleanUp() {
  std::lock_guard lock(mutex_);
  for (auto& container : containers_) {
    if (container.process) container.process->wait();
  }
  if (sandbox_) sandbox_->remove();
}

// Sends a status only when it differs from the last one, and builds none once the pod is stopping.
void PodRunner::report() {
  nlohmann::json status;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    refreshPhaseAndConditions(state_, rfc3339Now());
    status = podStatusJson(state_);
    if (status == lastStatus_) return;
    lastStatus_ = status;
  }
  // Outside the lock: the cluster may hold its own lock while it calls stop(), which needs mutex_,
  // and the two would deadlock.
  node_.cluster.updatePodStatus(ns_, name_, status);
}

nlohmann::json PodRunner::status() {
  std::lock_guard lock(mutex_);
  return lastStatus_;
}

bool PodRunner::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Callers hold mutex_. The index works because initialiseState() filled both status lists in the
// order of containers_.
ContainerStatus& PodRunner::statusOf(const Container& container) {
  return (container.init ? state_.initContainers : state_.containers)[container.index];
}

PodRunner::Container* PodRunner::find(const std::string& name) {
  for (auto& container : containers_) {
    if (container.spec.value("name", "") == name) return &container;
  }
  return nullptr;
}

// Like setTerminated(), needs mutex_ held by the caller and wakes only local waiters; the cluster
// learns of it at the next report().
void PodRunner::setWaiting(Container& container, const std::string& reason, const std::string& message) {
  ContainerStatus& status = statusOf(container);
  status.phase = ContainerPhase::waiting;
  status.reason = reason;
  status.message = message;
  changed();
}

void PodRunner::setTerminated(Container& container, int exitCode, const std::string& reason,
                              const std::string& message) {
  ContainerStatus& status = statusOf(container);
  status.phase = ContainerPhase::terminated;
  status.exitCode = exitCode;
  status.reason = reason;
  status.message = message;
  if (status.startedAt.empty()) status.startedAt = rfc3339Now();
  status.finishedAt = rfc3339Now();
  changed();
}

void PodRunner::changed() {
  changed_.notify_all();
}

std::vector<EnvVar> PodRunner::baseEnvironment() const {
  return {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
          {"HOSTNAME", name_},
          {"HOME", "/root"},
          {"KUBESIM_VOLUMES", node_.volumesDir.string()}};
}

// Takes no lock, as it reads only names and specs, which stay unchanged after construction.
vrk::Result<std::string> PodRunner::containerFor(const std::string& requested) const {
  std::vector<std::string> main;
  std::vector<std::string> init;
  for (const auto& container : containers_) {
    (container.init ? init : main).push_back(container.spec.value("name", ""));
  }
  const auto joined = [](const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return "[" + text + "]";
  };
  if (requested.empty()) {
    // A single main container is the default even beside init containers, which must always be
    // named.
    if (main.size() == 1) return main.front();
    std::string message =
        "a container name must be specified for pod " + name_ + ", choose one of: " + joined(main);
    if (!init.empty()) message += " or one of the init containers: " + joined(init);
    return vrk::fail(message);
  }
  const bool known = std::find(main.begin(), main.end(), requested) != main.end() ||
                     std::find(init.begin(), init.end(), requested) != init.end();
  if (!known) return vrk::fail("container " + requested + " is not valid for pod " + name_);
  return requested;
}

vrk::Result<std::filesystem::path> PodRunner::logFile(const std::string& container) {
  std::lock_guard lock(mutex_);
  Container* found = find(container);
  if (found == nullptr) return vrk::fail("container " + container + " is not valid for pod " + name_);
  const ContainerStatus& status = statusOf(*found);
  // A terminated container still has its log; only a waiting one is refused.
  if (status.phase == ContainerPhase::waiting || !sandbox_) {
    return vrk::fail("container \"" + container + "\" in pod \"" + name_ +
                     "\" is waiting to start: " + waitingText(status.reason));
  }
  return sandbox_->logFile(container);
}

// An unknown container counts as ended, so that a follower stops; a waiting one does not, as its
// output is still to come.
bool PodRunner::outputEnded(const std::string& container) {
  std::lock_guard lock(mutex_);
  Container* found = find(container);
  return stopping_ || found == nullptr || statusOf(*found).phase == ContainerPhase::terminated;
}

bool PodRunner::running(const std::string& container) {
  std::lock_guard lock(mutex_);
  Container* found = find(container);
  return !stopping_ && found != nullptr && statusOf(*found).phase == ContainerPhase::running;
}

// May return early or miss a change made just before the wait, and log writes do not wake it.
// Callers check the state again in a loop, and the timeout bounds the delay.
void PodRunner::waitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout);
}

// The check, the start and the entry in execs_ share one lock, so that finish() and stop() find
// every exec they have to kill.
vrk::Result<ChildProcess> PodRunner::startExec(const std::string& container,
                                               const std::vector<std::string>& argv, int stdinFd,
                                               int stdoutFd, int stderrFd) {
  std::lock_guard lock(mutex_);
  Container* found = find(container);
  if (stopping_ || found == nullptr || statusOf(*found).phase != ContainerPhase::running || !sandbox_) {
    return vrk::fail("container not found (\"" + container + "\")");
  }
  ProcessSpec spec;
  spec.workingDir = found->workingDir;
  spec.mountNamespace =
      sandbox_->mode() == MountMode::bind ? MountNamespace::private_ : MountNamespace::shared;
  spec.mounts = found->mounts;
  spec.argv = argv;
  spec.env = found->env;
  spec.stdinFd = stdinFd;
  spec.stdoutFd = stdoutFd;
  spec.stderrFd = stderrFd;
  auto process = startProcess(spec);
  if (process) execs_.emplace(process->pid(), container);
  return process;
}

// To be called when the command has ended: the system may reuse its pid, and an entry left behind
// would direct a later kill at another group.
void PodRunner::endExec(pid_t pid) {
  std::lock_guard lock(mutex_);
  execs_.erase(pid);
}

}  // namespace kubesim
