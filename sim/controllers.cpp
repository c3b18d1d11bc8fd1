/*
 * Brings the simulated cluster toward its wanted state in repeated passes over the store. Each
 * pass removes objects that are due, creates or deletes deployment pods, releases deleted claims,
 * and places and starts pods whose claims are bound. The steps pass nothing to each other
 * directly: each lists the store again and finds what the earlier ones changed. Pods are tied to
 * deployments by a ReplicaSet name and uid computed from the deployment's uid and template hash,
 * so creation and the ownership check must use the same formula. The worker thread repeats passes
 * until the store's version holds still, then sleeps.
 */
#include "kubesim/controllers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "kubesim/objects.h"
#include "kubesim/selectors.h"

namespace kubesim {

using nlohmann::json;

namespace {

// The alphabet the API machinery uses for generated names: no vowels, no
// look-alike digits.
constexpr std::string_view safeAlphabet = "bcdfghjklmnpqrstvwxz2456789";
// The longest sleep between passes, so a pass runs about once a second even when nothing changes.
constexpr auto idleWait = std::chrono::seconds(1);

// FNV-1a: xor the byte, then multiply, with unsigned arithmetic wrapping at 32 bits. Reading bytes
// as unsigned char keeps those above 127 from being sign-extended into the hash.
std::uint32_t fnv32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Derives a uid instead of storing one: the same deployment uid and hash give the same result in
// each pass and each run. The two hashes fill the 8-4-4-4-12 layout of a version 4 UUID, with the
// fixed digits 4 and 9 as version and variant.
std::string replicaSetUid(const std::string& deploymentUid, const std::string& hash) {
  std::uint32_t a = fnv32(deploymentUid + "/" + hash);
  std::uint32_t b = fnv32(hash + "/" + deploymentUid);
  return fmt::format("{:08x}-{:04x}-4{:03x}-9{:03x}-{:08x}{:04x}", a, b >> 16, b & 0xfff, (a >> 8) & 0xfff, b,
                     a & 0xffff);
}

// The owning ReplicaSet's name and uid, when the pod has one.
std::optional<std::pair<std::string, std::string>> replicaSetOf(const json& pod) {
  for (const json& owner : pod.value("/metadata/ownerReferences"_json_pointer, json::array())) {
    if (owner.value("kind", "") == "ReplicaSet")
      return std::pair{owner.value("name", ""), owner.value("uid", "")};
  }
  return std::nullopt;
}

// The name prefix alone is not enough. For deployment "web", an owner "web-api-x" passes the
// prefix test and yields the hash "api-x", but the uid computed from web's own uid then differs. A
// deployment recreated under its old name with a new uid does not own the earlier pods either.
bool ownedBy(const json& pod, const json& deployment, const std::string& deploymentName) {
  auto owner = replicaSetOf(pod);
  if (!owner || !owner->first.starts_with(deploymentName + "-")) return false;
  std::string hash = owner->first.substr(deploymentName.size() + 1);
  return owner->second == replicaSetUid(deployment["metadata"].value("uid", ""), hash);
}

bool podIsReady(const json& pod) {
  if (pod.value("/status/phase"_json_pointer, std::string()) != "Running") return false;
  const json statuses = pod.value("/status/containerStatuses"_json_pointer, json::array());
  // all_of is true for an empty list, so a pod without container statuses must be ruled out first.
  return !statuses.empty() &&
         std::ranges::all_of(statuses, [](const json& status) { return status.value("ready", false); });
}

}  // namespace

// Hashes the serialized template, whose object keys are sorted, so key order does not matter. Each
// decimal digit's character code then picks a letter: '0' is 48, 48 % 27 is 21, which gives '4'.
std::string podTemplateHash(const json& podTemplate) {
  std::string digits = std::to_string(fnv32(podTemplate.dump()));
  std::string hash;
  for (char digit : digits) hash += safeAlphabet[static_cast<unsigned char>(digit) % safeAlphabet.size()];
  return hash;
}

// A previous thread must have been joined by stop() first, since assigning to a joinable
// std::thread ends the program.
void Controllers::start() {
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake, so a loop that wakes up finds it set. A pass in progress is
// finished before the join returns. Calling this again, as the destructor may, does nothing more
// to the thread.
void Controllers::stop() {
  stopping_ = true;
  cluster_.store().wake();
  if (thread_.joinable()) thread_.join();
}

void Controllers::run() {
  while (!stopping_) {
    // Read before the pass, so that changes clients make while it runs also lead to another one.
    std::uint64_t seen = cluster_.store().resourceVersion();
    reconcile();
    if (cluster_.store().resourceVersion() != seen) continue;  // settle our own changes first
    auto deadline = Cluster::Clock::now() + idleWait;
    // A removal due in 300 ms shortens the wait from one second to 300 ms.
    if (auto next = cluster_.nextRemoval()) deadline = std::min(deadline, *next);
    cluster_.store().waitForChange(seen, deadline);
  }
}

void Controllers::reconcile() {
  // Objects that clients replaced may hold fields of unexpected types; one
  // bad object must not stop the controllers.
  try {
    // The order lets one pass do more: pods removed here no longer hold claims when releaseClaims
    // looks, and pods made for deployments are there for schedulePods.
    removeDueObjects();
    reconcileDeployments();
    releaseClaims();
    schedulePods();
  } catch (const nlohmann::json::exception& error) {
    std::cerr << "kubesim: controllers: " << error.what() << "\n";
  }
}

void Controllers::removeDueObjects() {
  for (const ObjectRef& ref : cluster_.takeDueRemovals(Cluster::Clock::now())) {
    if (const ResourceType* type = findResourceTypeByQualifiedName(ref.resource))
      cluster_.removeNow(*type, ref.ns, ref.name);
  }
}

void Controllers::reconcileDeployments() {
  // One snapshot serves all deployments. Pods created below are not in it and are first counted in
  // the next pass.
  std::vector<json> pods = cluster_.store().list(types::pods().storeKey());
  for (const json& deployment : cluster_.store().list(types::deployments().storeKey())) {
    // A deployment being deleted gets no new pods, but still owns its existing ones until it
    // leaves the store.
    if (!isDeleting(deployment)) reconcileDeployment(deployment, pods);
  }
  deleteOrphanPods(pods);
}

void Controllers::reconcileDeployment(const json& deployment, const std::vector<json>& pods) {
  std::string ns = namespaceOf(deployment);
  std::string name = nameOf(deployment);
  const json& spec = deployment["spec"];
  std::string hash = podTemplateHash(spec.value("template", json::object()));
  std::string currentSet = name + "-" + hash;
  LabelSelector selector =
      LabelSelector::fromMatchLabels(spec.value("/selector/matchLabels"_json_pointer, json()));

  std::vector<json> current;
  for (const json& pod : pods) {
    // Pods already terminating do not count, so their replacements are made without waiting for
    // them to go. Ownership is tested without regard to the current hash, so pods of older
    // templates get through to the next check.
    if (namespaceOf(pod) != ns || isDeleting(pod) || !ownedBy(pod, deployment, name)) continue;
    if (replicaSetOf(pod)->first != currentSet || !selector.matches(labelsOf(pod))) {
      cluster_.remove(types::pods(), ns, nameOf(pod), std::nullopt);  // an older template's pod
      continue;
    }
    current.push_back(pod);
  }
  long replicas = spec.value("replicas", 0L);
  // With 3 replicas wanted and 1 current pod, two are created. A creation that fails is made up
  // for by a later pass, which finds the pod still missing.
  for (long missing = replicas - static_cast<long>(current.size()); missing > 0; --missing)
    createDeploymentPod(deployment, hash);
  if (static_cast<long>(current.size()) > replicas) {
    // The newest pods go first, as the ReplicaSet controller ranks them.
    std::ranges::sort(current, [](const json& a, const json& b) {
      // Swapped sides of '>' are not needed for descending order; the name settles equal
      // timestamps, so the choice of pods is repeatable.
      return std::tuple(a["metadata"].value("creationTimestamp", ""), nameOf(a)) >
             std::tuple(b["metadata"].value("creationTimestamp", ""), nameOf(b));
    });
    // With 5 pods and 2 replicas, the first 3 are removed. Clamping at zero keeps a negative
    // replica count from making the surplus larger than the list.
    const auto surplus = static_cast<std::ptrdiff_t>(current.size()) - std::max(replicas, 0L);
    for (auto pod = current.begin(); pod != current.begin() + surplus; ++pod)
      cluster_.remove(types::pods(), ns, nameOf(*pod), std::nullopt);
    current.erase(current.begin(), current.begin() + surplus);
  }

  // Counted over the pods kept, so that the status written now is the one the
  // next pass writes too: a deployment at rest does not change.
  long ready = std::ranges::count_if(current, podIsReady);
  // Built from scratch and stored whole, so a count that falls to zero disappears. The replica
  // counts come from the spec and so include pods just created: with 3 wanted and 1 ready, 2 are
  // unavailable.
  json status = {{"observedGeneration", deployment["metadata"].value("generation", 1)}};
  if (replicas > 0) status["replicas"] = replicas;
  if (replicas > 0) status["updatedReplicas"] = replicas;
  if (ready > 0) status["readyReplicas"] = ready;
  if (ready > 0) status["availableReplicas"] = ready;
  if (replicas > ready) status["unavailableReplicas"] = replicas - ready;
  cluster_.store().update(types::deployments().storeKey(), ns, name, [&](json& object) {
    object["status"] = status;
    return true;
  });
}

void Controllers::createDeploymentPod(const json& deployment, const std::string& hash) {
  std::string ns = namespaceOf(deployment);
  std::string deploymentName = nameOf(deployment);
  std::string setName = deploymentName + "-" + hash;
  const json& podTemplate = deployment["spec"]["template"];
  json labels = podTemplate.value("/metadata/labels"_json_pointer, json::object());
  // Set after copying the template's labels, so it replaces a label of the same name there.
  labels["pod-template-hash"] = hash;
  json metadata = {{"labels", labels},
                   {"ownerReferences",
                    {{{"apiVersion", "apps/v1"},
                      {"kind", "ReplicaSet"},
                      {"name", setName},
                      {"uid", replicaSetUid(deployment["metadata"].value("uid", ""), hash)},
                      {"controller", true},
                      {"blockOwnerDeletion", true}}}}};
  if (podTemplate.contains("/metadata/annotations"_json_pointer))
    metadata["annotations"] = podTemplate["metadata"]["annotations"];
  json pod = {{"apiVersion", "v1"}, {"kind", "Pod"}, {"spec", podTemplate.value("spec", json::object())}};

  // A reference into the map, so the counter lives on between calls and every attempt hashes a
  // different text.
  unsigned& made = podsMade_[ns + "/" + deploymentName];
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint32_t seed = fnv32(fmt::format("{}/{}/{}", ns, setName, made++));
    std::string suffix;
    // Takes base-27 digits, lowest first: a seed of 29 gives indexes 2, 1, 0, 0, 0 and the suffix
    // "dcbbb".
    for (int i = 0; i < 5; ++i, seed /= safeAlphabet.size())
      suffix += safeAlphabet[seed % safeAlphabet.size()];
    metadata["name"] = setName + "-" + suffix;
    pod["metadata"] = metadata;
    auto created = cluster_.create(types::pods(), "v1", ns, pod);
    // Only a taken name is worth another attempt; other errors would not be cured by a new suffix.
    if (created || created.error().reason != "AlreadyExists") return;
  }
}

void Controllers::deleteOrphanPods(const std::vector<json>& pods) {
  std::vector<json> deployments = cluster_.store().list(types::deployments().storeKey());
  for (const json& pod : pods) {
    // Pods without a ReplicaSet owner, such as those clients create directly, are left alone.
    if (isDeleting(pod) || !replicaSetOf(pod)) continue;
    bool owned = std::ranges::any_of(deployments, [&](const json& deployment) {
      return namespaceOf(deployment) == namespaceOf(pod) && ownedBy(pod, deployment, nameOf(deployment));
    });
    if (!owned) cluster_.remove(types::pods(), namespaceOf(pod), nameOf(pod), std::nullopt);
  }
}

void Controllers::releaseClaims() {
  for (const json& claim : cluster_.store().list(types::claims().storeKey())) {
    if (isDeleting(claim) && !cluster_.claimInUse(namespaceOf(claim), nameOf(claim)))
      cluster_.removeNow(types::claims(), namespaceOf(claim), nameOf(claim));
  }
}

namespace {

// Why the scheduler cannot place the pod yet, or nullopt when it can.
std::optional<std::string> unschedulableBecause(Store& store, const json& pod) {
  // The first claim with a problem decides the message; a pod without claims can be placed at
  // once.
  for (const std::string& claimName : claimsOfPod(pod)) {
    auto claim = store.get(types::claims().storeKey(), namespaceOf(pod), claimName);
    if (!claim) return fmt::format("persistentvolumeclaim \"{}\" not found", claimName);
    if (isDeleting(*claim)) return fmt::format("persistentvolumeclaim \"{}\" is being deleted", claimName);
    if (claim->value("/status/phase"_json_pointer, std::string()) != "Bound")
      return std::string("pod has unbound immediate PersistentVolumeClaims");
  }
  return std::nullopt;
}

}  // namespace

void Controllers::schedulePods() {
  for (const json& pod : cluster_.store().list(types::pods().storeKey())) {
    if (isDeleting(pod) || !pod.value("/spec/nodeName"_json_pointer, std::string()).empty()) continue;
    std::optional<std::string> problem = unschedulableBecause(cluster_.store(), pod);
    bool placed = false;
    auto updated =
        cluster_.store().update(types::pods().storeKey(), namespaceOf(pod), nameOf(pod), [&](json& object) {
          // Checked again inside the update, because the listed copy may be out of date by now.
          if (isDeleting(object) || !object.value("/spec/nodeName"_json_pointer, std::string()).empty())
            return false;
          json condition = {
              {"type", "PodScheduled"}, {"lastProbeTime", nullptr}, {"lastTransitionTime", timestampNow()}};
          if (problem) {
            condition["status"] = "False";
            condition["reason"] = "Unschedulable";
            condition["message"] = fmt::format("0/1 nodes are available: {}.", *problem);
            const json existing = object.value("/status/conditions"_json_pointer, json::array());
            // Writing the same problem again would only change the timestamp, but it would also
            // raise the store's version and keep run() from ever settling.
            if (!existing.empty() && existing[0].value("message", "") == condition["message"]) return false;
          } else {
            condition["status"] = "True";
            object["spec"]["nodeName"] = "kubesim-node";
            // Tells the code below that this call placed the pod, since the update also succeeds
            // when it only records a problem.
            placed = true;
          }
          object["status"]["conditions"] = json::array({condition});
          return true;
        });
    if (!placed || !updated || !cluster_.runtime()) continue;
    cluster_.runtime()->startPod(*updated);
    // A deletion that came between placing and starting found nothing to stop.
    auto now = cluster_.store().get(types::pods().storeKey(), namespaceOf(pod), nameOf(pod));
    // A different uid means the pod was deleted and another created under its name.
    if (!now || (*now)["metadata"]["uid"] != (*updated)["metadata"]["uid"])
      cluster_.runtime()->stopPod(namespaceOf(pod), nameOf(pod));
  }
}

}  // namespace kubesim
