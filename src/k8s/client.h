// Cluster access of a run: the two API clients and the call context, and
// every operation the tool performs on the cluster.
//
// Operations take namespaces and names as plain strings and return their
// result or the error of the first request that failed, unchanged, so its
// text is what the operator reads. Where an operation says "absent", a 404
// Status answer means the object does not exist and is no error; a 404
// without a Status (a proxy's page) is an error like any other. An empty
// namespace is refused before any request. Nothing here logs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/access_review.h"
#include "api/builtin_clientset.h"
#include "api/call_context.h"
#include "api/objects.h"
#include "k8s/poll.h"
#include "project/clientset.h"
#include "project/types.h"
#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

// Receives the bytes of a pod log as they arrive.
using LogOutput = std::function<void(std::string_view chunk)>;

// Size of the pieces a pod log is relayed in.
inline constexpr std::size_t podLogChunk = 2000;

struct Client {
  BuiltInClientset BuiltInClient;
  std::shared_ptr<project::Interface> ProjectClient;
  CallContext Context;
  // The kubeconfig file the client was built from, empty in-cluster.
  std::string KubeconfigFile;
  // The API server's URL and the kubeconfig's context (empty in-cluster).
  std::string Server;
  std::string ContextName;
  // How the waits pause between probes; a test puts in one that does not
  // sleep, so that retries cost it no time.
  Pause pause = sleepFor;
  // What the client was built from, for a second connection of its own.
  std::shared_ptr<const RestConfig> config;

  // ---- Existence tests: true, false when absent, or an error. ----
  Result<bool> PodExists(const std::string& ns, const std::string& name) const;
  Result<bool> PVCExists(const std::string& ns, const std::string& name) const;
  Result<bool> DeploymentExists(const std::string& ns, const std::string& name) const;
  Result<bool> SecretExists(const std::string& ns, const std::string& name) const;
  Result<bool> CronJobExists(const std::string& ns, const std::string& name) const;
  Result<bool> NamespaceExists(const std::string& name) const;

  // ---- Deletions: return once the server accepted them; absence is success. ----
  // With a grace period of 0: the pod goes at once.
  Status DeletePodIfExists(const std::string& ns, const std::string& name) const;
  Status DeletePvcIfExists(const std::string& ns, const std::string& name) const;
  Status DeleteDeployment(const std::string& ns, const std::string& name) const;

  // ---- Listings: every object of the namespace, in the server's order. ----
  Result<std::vector<Pod>> ListPods(const std::string& ns) const;
  Result<std::vector<PersistentVolumeClaim>> listPvc(const std::string& ns) const;
  Result<std::vector<Deployment>> ListDeployments(const std::string& ns) const;

  // ---- Platform operations ----
  // Sets the replica count through the scale subresource, keeping the rest
  // of the Scale as read; a missing deployment is an error. Does not wait.
  Status ScaleDeployment(const std::string& ns, const std::string& name, std::int32_t replicas) const;
  // The claims of the namespace except the one named exactly "minio".
  Result<std::vector<PersistentVolumeClaim>> ListAppsPVC(const std::string& ns) const;
  // Deletes the application deployments one after the other, each awaited
  // with WaitDeploymentNotExists before the next, and returns their names.
  // On a failure returns the error; deletions already made stay.
  Result<std::vector<std::string>> DeleteAppV2DeploymentsIfExists(const std::string& ns, std::int64_t tries,
                                                                  std::int64_t delay) const;
  // The UID of the kube-system namespace, which lives as long as the
  // cluster: the cluster's identity across servers' names and addresses.
  Result<std::string> ClusterIdentity() const;
  // A missing namespace is no project and no error.
  Result<bool> CheckNamespaceIsProject(const std::string& name) const;
  // The user the API server takes the client's credentials for, from a
  // SelfSubjectReview (Kubernetes 1.28 and later).
  Result<UserInfo> CurrentUser() const;

  // ---- Leases ----
  // nullopt when absent.
  Result<std::optional<Lease>> GetLease(const std::string& ns, const std::string& name) const;
  // A 409 Status when a lease of that name exists.
  Result<Lease> CreateLease(const Lease& lease) const;
  // A 409 Status when the lease changed since lease.metadata.resourceVersion.
  Result<Lease> UpdateLease(const Lease& lease) const;
  // Deletes the lease only as it was at resourceVersion: a 409 Status when
  // it changed since; absence is success.
  Status DeleteLeaseIfUnchanged(const std::string& ns, const std::string& name,
                                const std::string& resourceVersion) const;

  // ---- What the account may do ----
  // The server's answer to a SelfSubjectAccessReview: whether a request of
  // these attributes would be allowed.
  Result<bool> MayDo(const ResourceAttributes& attributes) const;
  // Every rule that holds for the account in the namespace.
  Result<SubjectRulesReviewStatus> RulesIn(const std::string& ns) const;

  // ---- Bounded waits: tries probes, delay seconds apart. ----
  // Until the first container runs or has terminated; an error at once when
  // it never will (failedBeforeStart).
  Status WaitPodStartedOrTerminated(const std::string& ns, const std::string& name, std::int64_t tries,
                                    std::int64_t delay) const;
  // Until the first container has terminated; returns that state.
  Result<ContainerStateTerminated> WaitPodFinishedAndReturnState(const std::string& ns,
                                                                 const std::string& name, std::int64_t tries,
                                                                 std::int64_t delay) const;
  // Until no pod of the namespace carries the label app=appLabel, whatever
  // its phase.
  Status WaitTerminatedPodByAppLabel(const std::string& ns, const std::string& appLabel, std::int64_t tries,
                                     std::int64_t delay) const;
  Status WaitPVCNotExists(const std::string& ns, const std::string& name, std::int64_t tries,
                          std::int64_t delay) const;
  Status WaitDeploymentNotExists(const std::string& ns, const std::string& name, std::int64_t tries,
                                 std::int64_t delay) const;
  Status WaitNamespaceIsAbsent(const std::string& name, std::int64_t tries, std::int64_t delay) const;

  // ---- Pod log ----
  // Follows the pod's log and copies it byte for byte to standard output
  // until the container ends; a line break follows a log that does not end
  // with one (cut short, or its last line unfinished).
  Status PrintPodLogs(const std::string& ns, const std::string& name) const;
  // Follows the log as PrintPodLogs does, each piece (at most podLogChunk
  // bytes) to output as it stands.
  Status printPodLogs(const std::string& ns, const std::string& name, const LogOutput& output) const;

  // ---- Project resource ----
  // The projects whose controller label is exactly "completed", in the
  // server's order.
  Result<std::vector<project::Project>> ListAllCompletedProject() const;
  // The first listed project of that name, or nullopt.
  Result<std::optional<project::Project>> ProjectExists(const std::string& name) const;
  // Fetches the project every 5 seconds until its controller label says
  // "completed" (success) or "failure" (error). Not bounded.
  Status WaitProjectIsCompleted(const project::Project& project) const;
};

// Builds the run's client from the kubeconfig file or the in-cluster
// configuration (see getConfig). Sends no request.
Result<Client> New();

// The client of a connection configuration: the built-in client and the
// project client set made from it, and the background context.
Result<Client> newClient(const RestConfig& config);

// A client like this one on connections of its own, for another thread:
// the connections of one client serve one thread at a time.
Result<Client> separateConnection(const Client& client);

}  // namespace vrk::k8s
