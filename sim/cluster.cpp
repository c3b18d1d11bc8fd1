/*
 * Holds the cluster's objects in store_ and carries out the side effects that creating and
 * deleting them has on volume folders, pods and namespaces. Deletion has two stages for pods,
 * claims and namespaces: the object is first marked with a deletionTimestamp, and removeNow()
 * takes it out at once or later. Delayed removals wait in removals_, guarded by removalsMutex_; a
 * caller learns the next deadline from nextRemoval(), collects what is due with takeDueRemovals()
 * and must then remove those objects itself.
 */
#include "kubesim/cluster.h"

#include <fmt/format.h>

#include <algorithm>

#include "kubesim/object_defaults.h"
#include "kubesim/objects.h"

namespace kubesim {

using nlohmann::json;
namespace fs = std::filesystem;

Cluster::Cluster(fs::path stateDir, Settings settings)
    : stateDir_(std::move(stateDir)), settings_(std::move(settings)) {}

// A namespace that does not exist counts as inactive, just like one being deleted.
bool Cluster::namespaceIsActive(const std::string& ns) {
  auto found = store_.get(types::namespaces().storeKey(), "", ns);
  return found && !isDeleting(*found);
}

ApiResult<json> Cluster::create(const ResourceType& type, const std::string& version, const std::string& ns,
                                json object, ClaimSetup claim) {
  auto prepared = prepareNewObject(type, version, type.namespaced ? ns : "", std::move(object));
  if (!prepared) return prepared;
  // The name is copied now because the object is moved into the store below, and the AlreadyExists
  // error still needs it.
  std::string name = nameOf(*prepared);
  if (type.namespaced) {
    auto space = store_.get(types::namespaces().storeKey(), "", ns);
    if (!space) return std::unexpected(notFound(types::namespaces().groupResource(), ns));
    // This check pairs with removeNamespace(), which marks the namespace before it empties it, so
    // that later creations are refused here.
    if (isDeleting(*space))
      return std::unexpected(forbiddenBecause(
          type.groupResource(), name,
          fmt::format("unable to create new content in namespace {} because it is being terminated", ns)));
  }
  auto stored = store_.create(type.storeKey(), std::move(*prepared));
  if (!stored) return std::unexpected(alreadyExists(type.groupResource(), name));
  if (&type == &types::namespaces()) {
    // Every namespace has a service account "default", as pods default to it.
    store_.create(types::serviceAccounts().storeKey(),
                  {{"apiVersion", "v1"},
                   {"kind", "ServiceAccount"},
                   {"metadata", {{"name", "default"}, {"namespace", name}}}});
  }
  if (&type == &types::claims()) {
    setUpClaim(ns, name, claim);
    // setUpClaim() changes the stored claim, so it is read again; the earlier copy would lack the
    // volume name and the Bound status.
    stored = store_.get(type.storeKey(), ns, name);
  }
  return *stored;
}

// Prepares the claim's folder and then binds the claim unless it is to stay pending. The folder is
// made in both cases, and files already in it survive unless the caller asks for an empty one.
void Cluster::setUpClaim(const std::string& ns, const std::string& name, ClaimSetup setup) {
  fs::path folder = volumePath(ns, name);
  std::error_code ignored;
  if (setup.folder == ClaimSetup::Folder::empty) fs::remove_all(folder, ignored);
  fs::create_directories(folder, ignored);
  store_.update(types::claims().storeKey(), ns, name, [&](json& claim) {
    std::string storageClass = claim.value("/spec/storageClassName"_json_pointer, std::string());
    // Returning before any field is touched leaves the claim without volume and status. Either the
    // caller or the claim's storage class can demand this.
    if (setup.binding == ClaimSetup::Binding::pending ||
        settings_.pendingStorageClasses.contains(storageClass))
      return false;
    // The volume name is derived from the uid, so the claim must already be stored with one. The
    // capacity equals the request: a claim for 1Gi reports exactly 1Gi.
    claim["spec"]["volumeName"] = "pvc-" + claim["metadata"]["uid"].get<std::string>();
    claim["status"] = {{"phase", "Bound"},
                       {"accessModes", claim["spec"]["accessModes"]},
                       {"capacity", {{"storage", claim["spec"]["resources"]["requests"]["storage"]}}}};
    return true;
  });
}

// Pods, claims and namespaces have their own staged deletion and return the marked object. Any
// other type disappears immediately and returns a Status with its uid, which is why the object is
// read before it is removed. The grace period matters for pods alone.
ApiResult<json> Cluster::remove(const ResourceType& type, const std::string& ns, const std::string& name,
                                std::optional<long> gracePeriodSeconds) {
  if (&type == &types::pods()) return removePod(ns, name, gracePeriodSeconds);
  if (&type == &types::claims()) return removeClaim(ns, name);
  if (&type == &types::namespaces()) return removeNamespace(name);
  auto object = store_.get(type.storeKey(), ns, name);
  if (!object) return std::unexpected(notFound(type.groupResource(), name));
  removeNow(type, ns, name);
  return successStatus(type.groupResource(), name, (*object)["metadata"].value("uid", ""));
}

ApiResult<json> Cluster::removePod(const std::string& ns, const std::string& name,
                                   std::optional<long> gracePeriodSeconds) {
  auto pod = store_.get(types::pods().storeKey(), ns, name);
  if (!pod) return std::unexpected(notFound(types::pods().groupResource(), name));
  // The request's grace period wins over the pod's own, and 30 seconds apply when neither is
  // given.
  long grace =
      gracePeriodSeconds.value_or(pod->value("/spec/terminationGracePeriodSeconds"_json_pointer, 30L));
  bool neverScheduled = pod->value("/spec/nodeName"_json_pointer, std::string()).empty();
  auto marked = store_.update(types::pods().storeKey(), ns, name, [&](json& object) {
    // Repeating a deletion does not move the timestamp, but grace 0 gets through and forces the
    // pod out.
    if (isDeleting(object) && grace != 0) return false;
    // The timestamp announces the full grace period, while the actual removal below follows
    // settings_.terminationDelay. With grace 30 the pod shows a time 30 seconds ahead even if the
    // delay is much shorter. Negative values count as 0.
    object["metadata"]["deletionTimestamp"] = timestampOf(std::time(nullptr) + std::max(grace, 0L));
    object["metadata"]["deletionGracePeriodSeconds"] = std::max(grace, 0L);
    return true;
  });
  if (!marked) return std::unexpected(notFound(types::pods().groupResource(), name));
  // A pod without a node was never started, so there is nothing to wait for and it goes at once,
  // whatever its grace period.
  if (grace <= 0 || neverScheduled) {
    removeNow(types::pods(), ns, name);
  } else {
    stopPod(ns, name);
    scheduleRemoval({types::pods().storeKey(), ns, name}, Clock::now() + settings_.terminationDelay);
  }
  return *marked;
}

ApiResult<json> Cluster::removeClaim(const std::string& ns, const std::string& name) {
  auto marked = store_.update(types::claims().storeKey(), ns, name, [&](json& claim) {
    if (isDeleting(claim)) return false;
    claim["metadata"]["deletionTimestamp"] = timestampNow();
    claim["metadata"]["deletionGracePeriodSeconds"] = 0;
    return true;
  });
  if (!marked) return std::unexpected(notFound(types::claims().groupResource(), name));
  // A claim that a pod still holds stays in the store, only marked, and gets no deadline here, so
  // the pod keeps its files.
  if (!claimInUse(ns, name)) removeNow(types::claims(), ns, name);
  return *marked;
}

ApiResult<json> Cluster::removeNamespace(const std::string& name) {
  // Marking comes first so that create() refuses new objects while the loop below empties the
  // namespace.
  auto marked = store_.update(types::namespaces().storeKey(), "", name, [&](json& space) {
    if (isDeleting(space)) return false;
    space["metadata"]["deletionTimestamp"] = timestampNow();
    space["status"]["phase"] = "Terminating";
    return true;
  });
  if (!marked) return std::unexpected(notFound(types::namespaces().groupResource(), name));
  for (const ResourceType& type : resourceTypes()) {
    if (!type.namespaced) continue;
    // The contents go immediately, without grace periods; only the namespace itself stays visible
    // as Terminating until the delay has passed.
    for (const json& object : store_.list(type.storeKey(), name)) removeNow(type, name, nameOf(object));
  }
  scheduleRemoval({types::namespaces().storeKey(), "", name}, Clock::now() + settings_.terminationDelay);
  return *marked;
}

// The final step of every deletion. It also cleans up what belongs to the object, but only if this
// call really removed it, so a second call for the same name does nothing more.
void Cluster::removeNow(const ResourceType& type, const std::string& ns, const std::string& name) {
  auto removed = store_.remove(type.storeKey(), ns, name);
  {
    std::lock_guard lock(removalsMutex_);
    // A leftover deadline would otherwise hit a new object created under the same name. The lock
    // ends with this block because the recursion below takes it again.
    removals_.erase({type.storeKey(), ns, name});
  }
  if (!removed) return;
  std::error_code ignored;
  if (&type == &types::pods()) {
    stopPod(ns, name);
  } else if (&type == &types::claims()) {
    fs::remove_all(volumePath(ns, name), ignored);
  } else if (&type == &types::namespaces()) {
    // This second sweep catches objects stored after the one in removeNamespace(). The recursion
    // is one level deep, since only namespaced types are visited.
    for (const ResourceType& inner : resourceTypes()) {
      if (!inner.namespaced) continue;
      for (const json& object : store_.list(inner.storeKey(), name)) removeNow(inner, name, nameOf(object));
    }
    fs::remove_all(stateDir_ / "volumes" / name, ignored);
  }
}

bool Cluster::claimInUse(const std::string& ns, const std::string& claim) {
  for (const json& pod : store_.list(types::pods().storeKey(), ns)) {
    // Pods that no longer hold their claims are skipped, so their mere presence in the store does
    // not keep a claim alive.
    if (!podHoldsClaims(pod)) continue;
    std::vector<std::string> claims = claimsOfPod(pod);
    if (std::ranges::find(claims, claim) != claims.end()) return true;
  }
  return false;
}

void Cluster::stopPod(const std::string& ns, const std::string& name) {
  // The runtime is optional; without one there is no process to stop.
  if (runtime_) runtime_->stopPod(ns, name);
}

void Cluster::scheduleRemoval(ObjectRef ref, Clock::time_point when) {
  std::lock_guard lock(removalsMutex_);
  removals_.emplace(std::move(ref), when);
  // Controllers wait on store changes; wake them so they see the new deadline.
  store_.wake();
}

// Each due entry is erased as it is handed out, so it is returned once. A deadline equal to now
// counts as due.
std::vector<ObjectRef> Cluster::takeDueRemovals(Clock::time_point now) {
  std::lock_guard lock(removalsMutex_);
  std::vector<ObjectRef> due;
  for (auto it = removals_.begin(); it != removals_.end();) {
    if (it->second <= now) {
      due.push_back(it->first);
      it = removals_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

// Returns the earliest deadline, or nullopt when nothing is scheduled, in which case a caller has
// no time limit to wait for.
std::optional<Cluster::Clock::time_point> Cluster::nextRemoval() {
  std::lock_guard lock(removalsMutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [ref, when] : removals_) {
    if (!next || when < *next) next = when;
  }
  return next;
}

std::optional<json> Cluster::getSecret(const std::string& ns, const std::string& name) {
  return store_.get(types::secrets().storeKey(), ns, name);
}

void Cluster::updatePodStatus(const std::string& ns, const std::string& name, const json& status) {
  store_.update(types::pods().storeKey(), ns, name, [&](json& pod) {
    // The whole status is replaced, so fields missing from the new one are lost; callers must pass
    // it complete.
    pod["status"] = status;
    return true;
  });
}

fs::path Cluster::volumePath(const std::string& ns, const std::string& claim) {
  // Claim "data" in namespace "dev" lives in volumes/dev/data under the state directory.
  // removeNow() relies on this layout when it deletes a namespace's folder as a whole.
  return stateDir_ / "volumes" / ns / claim;
}

}  // namespace kubesim
