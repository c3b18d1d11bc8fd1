#include "api/objects.h"

#include "api/json_fields.h"

namespace vrk::k8s {
namespace {

// Returns the object under key, or a shared empty one when it is missing, null or not an object,
// so lookups can be chained without tests. The reference may point into j and must not outlive it.
const nlohmann::json& section(const nlohmann::json& j, std::string_view key) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

// "apiVersion" and "kind" sit at the object's top level, so the type is read from j itself, while
// the metadata has its own key.
void readHead(const nlohmann::json& j, TypeMeta& type, ObjectMeta& metadata) {
  from_json(j, type);
  readField(j, "metadata", metadata);
}

}  // namespace

void from_json(const nlohmann::json& j, Volume& out) {
  readField(j, "name", out.name);
  // Presence carries meaning: even an empty source object sets the optional, which marks the
  // volume as claim-backed. Other kinds of volume leave it unset.
  if (auto it = j.find("persistentVolumeClaim"); it != j.end() && !it->is_null()) {
    auto& source = out.persistentVolumeClaim.emplace();
    readField(*it, "claimName", source.claimName);
    readField(*it, "readOnly", source.readOnly);
  }
}

void from_json(const nlohmann::json& j, VolumeMount& out) {
  readField(j, "name", out.name);
  readField(j, "mountPath", out.mountPath);
  readField(j, "readOnly", out.readOnly);
  readField(j, "subPath", out.subPath);
}

void from_json(const nlohmann::json& j, Container& out) {
  readField(j, "name", out.name);
  readField(j, "image", out.image);
  readField(j, "command", out.command);
  readField(j, "args", out.args);
  readField(j, "volumeMounts", out.volumeMounts);
  readField(j, "imagePullPolicy", out.imagePullPolicy);
}

void from_json(const nlohmann::json& j, PodSpec& out) {
  readField(j, "volumes", out.volumes);
  readField(j, "initContainers", out.initContainers);
  readField(j, "containers", out.containers);
  readField(j, "restartPolicy", out.restartPolicy);
  readField(j, "serviceAccountName", out.serviceAccountName);
  readField(j, "nodeName", out.nodeName);
}

void from_json(const nlohmann::json& j, ContainerStateTerminated& out) {
  readField(j, "exitCode", out.exitCode);
  readField(j, "signal", out.signal);
  readField(j, "reason", out.reason);
  readField(j, "message", out.message);
  readField(j, "startedAt", out.startedAt);
  readField(j, "finishedAt", out.finishedAt);
  readField(j, "containerID", out.containerID);
}

void from_json(const nlohmann::json& j, ContainerState& out) {
  // An empty object still selects the state, so the optional is filled before its fields are read.
  // Waiting and running have no from_json of their own and are read in place; terminated has one
  // and goes through readField.
  if (auto it = j.find("waiting"); it != j.end() && !it->is_null()) {
    auto& waiting = out.waiting.emplace();
    readField(*it, "reason", waiting.reason);
    readField(*it, "message", waiting.message);
  }
  if (auto it = j.find("running"); it != j.end() && !it->is_null()) {
    readField(*it, "startedAt", out.running.emplace().startedAt);
  }
  readField(j, "terminated", out.terminated);
}

void from_json(const nlohmann::json& j, ContainerStatus& out) {
  readField(j, "name", out.name);
  readField(j, "state", out.state);
  readField(j, "lastState", out.lastState);
  readField(j, "ready", out.ready);
  readField(j, "restartCount", out.restartCount);
  readField(j, "image", out.image);
  readField(j, "imageID", out.imageID);
  readField(j, "containerID", out.containerID);
  // Stays unset when the server does not say, which differs from an explicit false.
  readField(j, "started", out.started);
}

void from_json(const nlohmann::json& j, PodStatus& out) {
  readField(j, "phase", out.phase);
  readField(j, "reason", out.reason);
  readField(j, "message", out.message);
  readField(j, "hostIP", out.hostIP);
  readField(j, "podIP", out.podIP);
  readField(j, "startTime", out.startTime);
  // Init containers are reported in a list of their own; a caller who wants every container must
  // look at both.
  readField(j, "initContainerStatuses", out.initContainerStatuses);
  readField(j, "containerStatuses", out.containerStatuses);
}

void from_json(const nlohmann::json& j, Pod& out) {
  readHead(j, out.type, out.metadata);
  readField(j, "spec", out.spec);
  readField(j, "status", out.status);
}

void from_json(const nlohmann::json& j, PersistentVolumeClaim& out) {
  readHead(j, out.type, out.metadata);
  const auto& spec = section(j, "spec");
  readField(spec, "accessModes", out.spec.accessModes);
  // The JSON nests one level deeper than the record: {"resources": {"requests": {"storage":
  // "8Gi"}}} ends up as spec.requests["storage"] == "8Gi".
  const auto& resources = section(spec, "resources");
  readField(resources, "requests", out.spec.requests);
  readField(resources, "limits", out.spec.limits);
  readField(spec, "volumeName", out.spec.volumeName);
  // An empty class name asks for no storage class, while an unset one leaves the choice to the
  // cluster's default, so the two must stay apart.
  readField(spec, "storageClassName", out.spec.storageClassName);
  readField(spec, "volumeMode", out.spec.volumeMode);
  const auto& status = section(j, "status");
  readField(status, "phase", out.status.phase);
  readField(status, "accessModes", out.status.accessModes);
  readField(status, "capacity", out.status.capacity);
}

void from_json(const nlohmann::json& j, Deployment& out) {
  readHead(j, out.type, out.metadata);
  const auto& spec = section(j, "spec");
  // Optional, so that a deployment scaled to 0 differs from one whose count was not given.
  readField(spec, "replicas", out.spec.replicas);
  readField(section(spec, "selector"), "matchLabels", out.spec.selectorMatchLabels);
  const auto& templ = section(spec, "template");
  readField(templ, "metadata", out.spec.templ.metadata);
  readField(templ, "spec", out.spec.templ.spec);
  const auto& status = section(j, "status");
  // Servers leave out counts that are zero, so the defaults of 0 give the right number for a
  // missing key.
  readField(status, "observedGeneration", out.status.observedGeneration);
  readField(status, "replicas", out.status.replicas);
  readField(status, "updatedReplicas", out.status.updatedReplicas);
  readField(status, "readyReplicas", out.status.readyReplicas);
  readField(status, "availableReplicas", out.status.availableReplicas);
  readField(status, "unavailableReplicas", out.status.unavailableReplicas);
}

void from_json(const nlohmann::json& j, Scale& out) {
  readHead(j, out.type, out.metadata);
  // A plain number, not an optional as in Deployment: the server omits a count of 0, so a missing
  // key reads as 0.
  readField(section(j, "spec"), "replicas", out.specReplicas);
  const auto& status = section(j, "status");
  readField(status, "replicas", out.statusReplicas);
  readField(status, "selector", out.statusSelector);
}

void to_json(nlohmann::json& j, const Scale& in) {
  // Must come first, because it resets j to a new object and would wipe out keys set earlier.
  to_json(j, in.type);
  j["metadata"] = in.metadata;
  auto& spec = j["spec"] = nlohmann::json::object();
  // A count of 3 gives "spec": {"replicas": 3}, a count of 0 gives "spec": {}; the spec object
  // itself is written in both cases.
  if (in.specReplicas != 0) spec["replicas"] = in.specReplicas;
  // Unlike the spec, the status count is written even when it is 0.
  auto& status = j["status"] = {{"replicas", in.statusReplicas}};
  writeUnlessEmpty(status, "selector", in.statusSelector);
}

void from_json(const nlohmann::json& j, Namespace& out) {
  readHead(j, out.type, out.metadata);
  readField(section(j, "status"), "phase", out.phase);
}

void from_json(const nlohmann::json& j, Secret& out) {
  readHead(j, out.type, out.metadata);
  // This is the secret's own "type" string, not to be confused with out.type, which holds the
  // apiVersion and kind read above.
  readField(j, "type", out.secretType);
  readField(j, "data", out.data);
  readField(j, "immutable", out.immutable);
}

void from_json(const nlohmann::json& j, CronJob& out) {
  readHead(j, out.type, out.metadata);
  const auto& spec = section(j, "spec");
  readField(spec, "schedule", out.schedule);
  readField(spec, "suspend", out.suspend);
  readField(spec, "concurrencyPolicy", out.concurrencyPolicy);
  // Stays empty when the status holds no such time, as for a job that has not been scheduled yet.
  readField(section(j, "status"), "lastScheduleTime", out.lastScheduleTime);
}

void from_json(const nlohmann::json& j, Lease& out) {
  readHead(j, out.type, out.metadata);
  const auto& spec = section(j, "spec");
  readField(spec, "holderIdentity", out.spec.holderIdentity);
  readField(spec, "leaseDurationSeconds", out.spec.leaseDurationSeconds);
  readField(spec, "acquireTime", out.spec.acquireTime);
  readField(spec, "renewTime", out.spec.renewTime);
  readField(spec, "leaseTransitions", out.spec.leaseTransitions);
}

void to_json(nlohmann::json& j, const Lease& in) {
  j = {{"apiVersion", "coordination.k8s.io/v1"}, {"kind", "Lease"}, {"metadata", in.metadata}};
  auto& spec = j["spec"] = nlohmann::json::object();
  writeUnlessEmpty(spec, "holderIdentity", in.spec.holderIdentity);
  writeIfSet(spec, "leaseDurationSeconds", in.spec.leaseDurationSeconds);
  writeUnlessEmpty(spec, "acquireTime", in.spec.acquireTime);
  writeUnlessEmpty(spec, "renewTime", in.spec.renewTime);
  if (in.spec.leaseTransitions != 0) spec["leaseTransitions"] = in.spec.leaseTransitions;
}

void from_json(const nlohmann::json& j, UserInfo& out) {
  readField(j, "username", out.username);
  readField(j, "uid", out.uid);
  readField(j, "groups", out.groups);
}

void from_json(const nlohmann::json& j, SelfSubjectReview& out) {
  readHead(j, out.type, out.metadata);
  readField(section(j, "status"), "userInfo", out.userInfo);
}

}  // namespace vrk::k8s
