// The bounded waits of Client, all on the one poll scheme.
#include "k8s/client.h"
#include "k8s/poll.h"
#include "k8s/selection.h"

namespace vrk::k8s {
namespace {

// Over when the object is absent; the existence test's other errors end
// the wait.
Result<std::optional<bool>> absent(const Result<bool>& exists) {
  // Translates an existence answer into the poll's terms: an error stops the wait, nullopt asks
  // for another try, and a value ends it successfully. The value true therefore means gone, the
  // reverse of what it means in exists.
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::nullopt;
  return true;
}

}  // namespace

Status Client::WaitPodStartedOrTerminated(const std::string& ns, const std::string& name, std::int64_t tries,
                                          std::int64_t delay) const {
  Probe<bool> probe = [&]() -> Result<std::optional<bool>> {
    auto pod = BuiltInClient.Pods(ns).Get(Context, name, {});
    if (!pod) return std::unexpected(pod.error());
    if (startedOrTerminated(*pod)) return true;
    // A pod whose first container will never start ends the wait now, not
    // after all the tries.
    if (auto failed = failedBeforeStart(*pod)) return fail(*failed);
    return std::nullopt;
  };
  auto waited = pollUntil(tries, delay, probe, "Pod " + name + " is not started after all retries", pause);
  if (!waited) return std::unexpected(waited.error());
  return {};
}

// Polls until the first container has ended and hands its terminated state to the caller. A
// container that ended with a non-zero exit code also completes the wait successfully, so the
// caller has to inspect the returned state. A missing pod is an error.
Result<ContainerStateTerminated> Client::WaitPodFinishedAndReturnState(const std::string& ns,
                                                                       const std::string& name,
                                                                       std::int64_t tries,
                                                                       std::int64_t delay) const {
  Probe<ContainerStateTerminated> probe = [&]() -> Result<std::optional<ContainerStateTerminated>> {
    auto pod = BuiltInClient.Pods(ns).Get(Context, name, {});
    if (!pod) return std::unexpected(pod.error());
    return terminatedState(*pod);
  };
  return pollUntil(tries, delay, probe, "Pod " + name + " is still running after all retries", pause);
}

// Waits until no pod carries the label any more. A pod whose containers have ended but which still
// exists keeps the wait going, since only the length of the list is looked at, not the pod states.
Status Client::WaitTerminatedPodByAppLabel(const std::string& ns, const std::string& appLabel,
                                           std::int64_t tries, std::int64_t delay) const {
  ListOptions byLabel;
  // An appLabel of "web" gives the selector "app=web"; the key is the plain "app", without the
  // platform prefix.
  byLabel.labelSelector = "app=" + appLabel;
  Probe<bool> probe = [&]() -> Result<std::optional<bool>> {
    auto pods = BuiltInClient.Pods(ns).List(Context, byLabel);
    if (!pods) {
      // A 404 for the listing itself is taken as nothing left to wait for, just like an empty
      // list.
      if (pods.error().isApiStatus(404)) return true;
      return std::unexpected(pods.error());
    }
    if (pods->empty()) return true;
    return std::nullopt;
  };
  auto waited =
      pollUntil(tries, delay, probe, "Pod " + appLabel + " is not terminated after all retries", pause);
  if (!waited) return std::unexpected(waited.error());
  return {};
}

Status Client::WaitPVCNotExists(const std::string& ns, const std::string& name, std::int64_t tries,
                                std::int64_t delay) const {
  // The probe captures by reference, which holds because pollUntil returns its outcome before this
  // method's arguments go away.
  Probe<bool> probe = [&] { return absent(PVCExists(ns, name)); };
  auto waited = pollUntil(tries, delay, probe, "PVC " + name + " still exists after all retries", pause);
  if (!waited) return std::unexpected(waited.error());
  return {};
}

// DeleteAppV2DeploymentsIfExists calls this after each deletion, because an accepted delete
// request does not mean that the object is already gone. It watches the deployment only, not its
// pods.
Status Client::WaitDeploymentNotExists(const std::string& ns, const std::string& name, std::int64_t tries,
                                       std::int64_t delay) const {
  Probe<bool> probe = [&] { return absent(DeploymentExists(ns, name)); };
  auto waited =
      pollUntil(tries, delay, probe, "Deployment " + name + " still exists after all retries", pause);
  if (!waited) return std::unexpected(waited.error());
  return {};
}

// Takes no namespace argument beside the name because namespaces are cluster-wide objects. A
// namespace still being terminated exists for this test, so the wait covers the removal of its
// contents too.
Status Client::WaitNamespaceIsAbsent(const std::string& name, std::int64_t tries, std::int64_t delay) const {
  Probe<bool> probe = [&] { return absent(NamespaceExists(name)); };
  auto waited =
      pollUntil(tries, delay, probe, "Namespace " + name + " still exists after all retries", pause);
  if (!waited) return std::unexpected(waited.error());
  return {};
}

}  // namespace vrk::k8s
