// Existence tests, deletions, listings, the platform operations of Client
// and the review of its own user.
#include <algorithm>

#include "k8s/client.h"
#include "k8s/selection.h"

namespace vrk::k8s {
namespace {

constexpr int notFound = 404;

// The absence rule: a 404 Status answer means the object does not exist.
bool isAbsence(const Error& error) {
  return error.isApiStatus(notFound);
}

// Turns the outcome of a Get into a yes or no: a fetched object gives true, a 404 gives false. Any
// other error is passed on, so a refused or broken request is never mistaken for absence.
template <class T>
Result<bool> existence(const Result<T>& fetched) {
  if (fetched) return true;
  if (isAbsence(fetched.error())) return false;
  return std::unexpected(fetched.error());
}

// Makes deletion repeatable: deleting an object that is already gone counts as success, while
// every other error reaches the caller unchanged.
Status toleratingAbsence(const Status& deleted) {
  if (deleted || isAbsence(deleted.error())) return {};
  return deleted;
}

}  // namespace

Result<bool> Client::PodExists(const std::string& ns, const std::string& name) const {
  return existence(BuiltInClient.Pods(ns).Get(Context, name, {}));
}

Result<bool> Client::PVCExists(const std::string& ns, const std::string& name) const {
  return existence(BuiltInClient.PersistentVolumeClaims(ns).Get(Context, name, {}));
}

Result<bool> Client::DeploymentExists(const std::string& ns, const std::string& name) const {
  return existence(BuiltInClient.Deployments(ns).Get(Context, name, {}));
}

Result<bool> Client::SecretExists(const std::string& ns, const std::string& name) const {
  return existence(BuiltInClient.Secrets(ns).Get(Context, name, {}));
}

Result<bool> Client::CronJobExists(const std::string& ns, const std::string& name) const {
  return existence(BuiltInClient.CronJobs(ns).Get(Context, name, {}));
}

Result<bool> Client::NamespaceExists(const std::string& name) const {
  return existence(BuiltInClient.Namespaces().Get(Context, name, {}));
}

Status Client::DeletePodIfExists(const std::string& ns, const std::string& name) const {
  DeleteOptions immediately;
  // Zero seconds of grace asks for the pod to be removed at once instead of giving its containers
  // time to shut down.
  immediately.gracePeriodSeconds = 0;
  return toleratingAbsence(BuiltInClient.Pods(ns).Delete(Context, name, immediately));
}

Status Client::DeletePvcIfExists(const std::string& ns, const std::string& name) const {
  return toleratingAbsence(BuiltInClient.PersistentVolumeClaims(ns).Delete(Context, name, {}));
}

// Succeeds for a missing deployment too, although the name does not say so.
// DeleteAppV2DeploymentsIfExists relies on this when a deployment disappears between its listing
// and its deletion.
Status Client::DeleteDeployment(const std::string& ns, const std::string& name) const {
  return toleratingAbsence(BuiltInClient.Deployments(ns).Delete(Context, name, {}));
}

Result<std::vector<Pod>> Client::ListPods(const std::string& ns) const {
  return BuiltInClient.Pods(ns).List(Context, {});
}

Result<std::vector<PersistentVolumeClaim>> Client::listPvc(const std::string& ns) const {
  return BuiltInClient.PersistentVolumeClaims(ns).List(Context, {});
}

Result<std::vector<Deployment>> Client::ListDeployments(const std::string& ns) const {
  return BuiltInClient.Deployments(ns).List(Context, {});
}

// Reads the current scale and writes it back with only the replica count changed. Unlike the
// deletions, a missing deployment is an error here. Success means the new count was accepted, not
// that the pods have already started or stopped.
Status Client::ScaleDeployment(const std::string& ns, const std::string& name, std::int32_t replicas) const {
  auto deployments = BuiltInClient.Deployments(ns);
  auto scale = deployments.GetScale(Context, name, {});
  if (!scale) return std::unexpected(scale.error());
  Scale wanted = *scale;
  wanted.specReplicas = replicas;
  auto updated = deployments.UpdateScale(Context, name, wanted, {});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<std::vector<PersistentVolumeClaim>> Client::ListAppsPVC(const std::string& ns) const {
  auto claims = listPvc(ns);
  if (!claims) return claims;
  // Filters the fetched list in place by exact name: claims "minio" and "data" leave only "data",
  // while "minio-backup" would stay.
  std::erase_if(*claims, isMinioClaim);
  return claims;
}

// Works through the application deployments one at a time, waiting for each to vanish before
// deleting the next, so tries and delay apply to each deployment and not to the whole run. The
// first failure ends the run and returns only the error: the names gathered so far are lost,
// though those deployments stay deleted.
Result<std::vector<std::string>> Client::DeleteAppV2DeploymentsIfExists(const std::string& ns,
                                                                        std::int64_t tries,
                                                                        std::int64_t delay) const {
  auto deployments = ListDeployments(ns);
  if (!deployments) return std::unexpected(deployments.error());
  std::vector<std::string> deleted;
  for (const auto& deployment : *deployments) {
    if (!isAppV2(deployment)) continue;
    const std::string& name = deployment.metadata.name;
    // Recorded before the request, so the result also names a deployment that something else
    // removed in the meantime.
    deleted.push_back(name);
    if (auto status = DeleteDeployment(ns, name); !status) return std::unexpected(status.error());
    if (auto status = WaitDeploymentNotExists(ns, name, tries, delay); !status) {
      return std::unexpected(status.error());
    }
  }
  return deleted;
}

// Uses the uid of the kube-system namespace, which Kubernetes creates in every cluster, as the
// cluster's identity. A missing namespace is an error here, not an empty identity.
Result<std::string> Client::ClusterIdentity() const {
  auto ns = BuiltInClient.Namespaces().Get(Context, "kube-system", {});
  if (!ns) return std::unexpected(ns.error());
  return ns->metadata.uid;
}

Result<bool> Client::CheckNamespaceIsProject(const std::string& name) const {
  auto ns = BuiltInClient.Namespaces().Get(Context, name, {});
  if (!ns) {
    // A namespace that does not exist is simply not a project; other failures stay errors so that
    // callers can tell the two apart.
    if (isAbsence(ns.error())) return false;
    return std::unexpected(ns.error());
  }
  return isProjectNamespace(*ns);
}

Result<UserInfo> Client::CurrentUser() const {
  const nlohmann::json review = {{"apiVersion", "authentication.k8s.io/v1"}, {"kind", "SelfSubjectReview"}};
  auto reviewed = BuiltInClient.SelfSubjectReviews().Create(Context, review, {});
  if (!reviewed) return std::unexpected(reviewed.error());
  return reviewed->userInfo;
}

}  // namespace vrk::k8s
