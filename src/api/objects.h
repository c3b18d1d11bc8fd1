// The built-in API objects the tool reads: pods, persistent volume claims,
// deployments and their scale, namespaces, secrets, cron jobs, the leases
// it also writes, and the review of the client's own user.
//
// Each record holds the fields the tool or its callers look at; a server's
// answer may carry many more, which are ignored. Quantities and times keep
// their text form.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/meta.h"

namespace vrk::k8s {

// ---- Pod (core/v1) ----

struct PersistentVolumeClaimVolumeSource {
  std::string claimName;
  bool readOnly = false;
};

// Of a volume's many possible sources only the claim source is kept.
struct Volume {
  std::string name;
  std::optional<PersistentVolumeClaimVolumeSource> persistentVolumeClaim;
};

struct VolumeMount {
  std::string name;
  std::string mountPath;
  bool readOnly = false;
  std::string subPath;
};

struct Container {
  std::string name;
  std::string image;
  std::vector<std::string> command;
  std::vector<std::string> args;
  std::vector<VolumeMount> volumeMounts;
  std::string imagePullPolicy;
};

struct PodSpec {
  std::vector<Volume> volumes;
  std::vector<Container> initContainers;
  std::vector<Container> containers;
  std::string restartPolicy;
  std::string serviceAccountName;
  std::string nodeName;
};

struct ContainerStateWaiting {
  std::string reason;
  std::string message;
};

struct ContainerStateRunning {
  std::string startedAt;
};

struct ContainerStateTerminated {
  std::int32_t exitCode = 0;
  std::int32_t signal = 0;
  std::string reason;
  std::string message;
  std::string startedAt;
  std::string finishedAt;
  std::string containerID;
};

// At most one member is set; none set means waiting.
struct ContainerState {
  std::optional<ContainerStateWaiting> waiting;
  std::optional<ContainerStateRunning> running;
  std::optional<ContainerStateTerminated> terminated;
};

struct ContainerStatus {
  std::string name;
  ContainerState state;
  ContainerState lastState;
  bool ready = false;
  std::int32_t restartCount = 0;
  std::string image;
  std::string imageID;
  std::string containerID;
  std::optional<bool> started;
};

struct PodStatus {
  std::string phase;
  std::string reason;
  std::string message;
  std::string hostIP;
  std::string podIP;
  std::string startTime;
  std::vector<ContainerStatus> initContainerStatuses;
  std::vector<ContainerStatus> containerStatuses;
};

struct Pod {
  TypeMeta type;
  ObjectMeta metadata;
  PodSpec spec;
  PodStatus status;
};

// ---- PersistentVolumeClaim (core/v1) ----

using ResourceList = std::map<std::string, std::string>;

struct PersistentVolumeClaimSpec {
  std::vector<std::string> accessModes;
  ResourceList requests;  // spec.resources.requests
  ResourceList limits;    // spec.resources.limits
  std::string volumeName;
  std::optional<std::string> storageClassName;
  std::optional<std::string> volumeMode;
};

struct PersistentVolumeClaimStatus {
  std::string phase;
  std::vector<std::string> accessModes;
  ResourceList capacity;
};

struct PersistentVolumeClaim {
  TypeMeta type;
  ObjectMeta metadata;
  PersistentVolumeClaimSpec spec;
  PersistentVolumeClaimStatus status;
};

// ---- Deployment (apps/v1) and its Scale (autoscaling/v1) ----

struct PodTemplateSpec {
  ObjectMeta metadata;
  PodSpec spec;
};

struct DeploymentSpec {
  std::optional<std::int32_t> replicas;
  Labels selectorMatchLabels;  // spec.selector.matchLabels
  PodTemplateSpec templ;       // spec.template
};

struct DeploymentStatus {
  std::int64_t observedGeneration = 0;
  std::int32_t replicas = 0;
  std::int32_t updatedReplicas = 0;
  std::int32_t readyReplicas = 0;
  std::int32_t availableReplicas = 0;
  std::int32_t unavailableReplicas = 0;
};

struct Deployment {
  TypeMeta type;
  ObjectMeta metadata;
  DeploymentSpec spec;
  DeploymentStatus status;
};

struct Scale {
  TypeMeta type;
  ObjectMeta metadata;
  std::int32_t specReplicas = 0;  // spec.replicas
  std::int32_t statusReplicas = 0;
  std::string statusSelector;
};

// ---- Namespace, Secret (core/v1), CronJob (batch/v1beta1) ----

struct Namespace {
  TypeMeta type;
  ObjectMeta metadata;
  std::string phase;  // status.phase
};

// data values stay base64-encoded, as sent.
struct Secret {
  TypeMeta type;
  ObjectMeta metadata;
  std::string secretType;  // JSON key "type"
  std::map<std::string, std::string> data;
  std::optional<bool> immutable;
};

struct CronJob {
  TypeMeta type;
  ObjectMeta metadata;
  std::string schedule;  // spec.schedule
  std::optional<bool> suspend;
  std::string concurrencyPolicy;
  std::string lastScheduleTime;  // status.lastScheduleTime
};

// ---- Lease (coordination.k8s.io/v1) ----

// Times are MicroTime texts; an absent field stays empty or unset.
struct LeaseSpec {
  std::string holderIdentity;
  std::optional<std::int32_t> leaseDurationSeconds;
  std::string acquireTime;
  std::string renewTime;
  std::int32_t leaseTransitions = 0;
};

struct Lease {
  TypeMeta type;
  ObjectMeta metadata;
  LeaseSpec spec;
};

// ---- SelfSubjectReview (authentication.k8s.io/v1) ----

// Who the API server takes a client's credentials for.
struct UserInfo {
  std::string username;
  std::string uid;
  std::vector<std::string> groups;
  bool operator==(const UserInfo&) const = default;
};

// Created and answered at once, never stored: the answer names the user
// whose credentials created it.
struct SelfSubjectReview {
  TypeMeta type;
  ObjectMeta metadata;
  UserInfo userInfo;  // status.userInfo
};

void from_json(const nlohmann::json& j, Volume& out);
void from_json(const nlohmann::json& j, VolumeMount& out);
void from_json(const nlohmann::json& j, Container& out);
void from_json(const nlohmann::json& j, PodSpec& out);
void from_json(const nlohmann::json& j, ContainerStateTerminated& out);
void from_json(const nlohmann::json& j, ContainerState& out);
void from_json(const nlohmann::json& j, ContainerStatus& out);
void from_json(const nlohmann::json& j, PodStatus& out);
void from_json(const nlohmann::json& j, Pod& out);
void from_json(const nlohmann::json& j, PersistentVolumeClaim& out);
void from_json(const nlohmann::json& j, Deployment& out);
void from_json(const nlohmann::json& j, Scale& out);
// Written as the server expects it back: a replica count of 0 leaves
// spec.replicas out, which the server reads as 0.
void to_json(nlohmann::json& j, const Scale& in);
void from_json(const nlohmann::json& j, Namespace& out);
void from_json(const nlohmann::json& j, Secret& out);
void from_json(const nlohmann::json& j, CronJob& out);
void from_json(const nlohmann::json& j, Lease& out);
// As a create or an update sends it: apiVersion and kind always set.
void to_json(nlohmann::json& j, const Lease& in);
void from_json(const nlohmann::json& j, UserInfo& out);
void from_json(const nlohmann::json& j, SelfSubjectReview& out);

}  // namespace vrk::k8s
