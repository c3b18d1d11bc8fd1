// Reading real API answers into the typed objects: the fields the tool uses
// come out right and everything else a server sends is tolerated.
#include <gtest/gtest.h>

#include "api/json_fields.h"
#include "api/objects.h"

namespace vrk::k8s {
namespace {

// A pod as a 1.30 API server returns it: managed fields, a projected token
// volume, an init container that has finished, a main container running.
constexpr std::string_view runningPod = R"json({
  "kind": "Pod",
  "apiVersion": "v1",
  "metadata": {
    "name": "app-7d9c5b8f4-x2k8q",
    "generateName": "app-7d9c5b8f4-",
    "namespace": "team-a",
    "uid": "0f2c1a9e-5b7d-4c3e-9a1b-2d3e4f5a6b7c",
    "resourceVersion": "184467",
    "creationTimestamp": "2024-03-28T11:58:01Z",
    "labels": {"app": "web", "pod-template-hash": "7d9c5b8f4"},
    "annotations": {"kubectl.kubernetes.io/restartedAt": "2024-03-28T11:57:59Z"},
    "ownerReferences": [{"apiVersion": "apps/v1", "kind": "ReplicaSet", "name": "app-7d9c5b8f4",
                         "uid": "9a8b7c6d-1111-2222-3333-444455556666", "controller": true,
                         "blockOwnerDeletion": true}],
    "managedFields": [{"manager": "kube-controller-manager", "operation": "Update", "apiVersion": "v1",
                       "time": "2024-03-28T11:58:01Z", "fieldsType": "FieldsV1",
                       "fieldsV1": {"f:metadata": {"f:generateName": {}}}}]
  },
  "spec": {
    "volumes": [
      {"name": "data", "persistentVolumeClaim": {"claimName": "data-0"}},
      {"name": "config", "configMap": {"name": "web-config", "defaultMode": 420}},
      {"name": "kube-api-access-7xk2p", "projected": {"sources": [{"serviceAccountToken":
         {"expirationSeconds": 3607, "path": "token"}}], "defaultMode": 420}},
      {"name": "cache", "emptyDir": {}}
    ],
    "initContainers": [{"name": "init-perms", "image": "busybox:latest", "command": ["sh", "-c", "chown 1000 /data"],
                        "resources": {}, "terminationMessagePath": "/dev/termination-log"}],
    "containers": [{
      "name": "web", "image": "nginx:1.25", "ports": [{"containerPort": 80, "protocol": "TCP"}],
      "env": [{"name": "MODE", "value": "prod"}, {"name": "NS", "valueFrom": {"fieldRef":
               {"apiVersion": "v1", "fieldPath": "metadata.namespace"}}}],
      "resources": {"limits": {"cpu": "500m", "memory": "2Gi"}, "requests": {"cpu": "250m", "memory": "1Gi"}},
      "volumeMounts": [{"name": "data", "mountPath": "/data"}, {"name": "kube-api-access-7xk2p",
                        "readOnly": true, "mountPath": "/var/run/secrets/kubernetes.io/serviceaccount"}],
      "livenessProbe": {"httpGet": {"path": "/", "port": 80, "scheme": "HTTP"}, "periodSeconds": 10},
      "imagePullPolicy": "IfNotPresent", "securityContext": {"runAsUser": 0}
    }],
    "restartPolicy": "Always", "terminationGracePeriodSeconds": 30, "dnsPolicy": "ClusterFirst",
    "serviceAccountName": "default", "serviceAccount": "default", "nodeName": "worker-1",
    "securityContext": {}, "schedulerName": "default-scheduler",
    "tolerations": [{"key": "node.kubernetes.io/not-ready", "operator": "Exists", "effect": "NoExecute",
                     "tolerationSeconds": 300}],
    "priority": 0, "enableServiceLinks": true, "preemptionPolicy": "PreemptLowerPriority"
  },
  "status": {
    "phase": "Running",
    "conditions": [{"type": "Ready", "status": "True", "lastProbeTime": null,
                    "lastTransitionTime": "2024-03-28T11:58:09Z"}],
    "hostIP": "10.0.0.11", "hostIPs": [{"ip": "10.0.0.11"}], "podIP": "10.244.1.17",
    "podIPs": [{"ip": "10.244.1.17"}], "startTime": "2024-03-28T11:58:01Z",
    "initContainerStatuses": [{"name": "init-perms", "state": {"terminated": {"exitCode": 0, "reason": "Completed",
        "startedAt": "2024-03-28T11:58:03Z", "finishedAt": "2024-03-28T11:58:03Z",
        "containerID": "containerd://aa11"}}, "lastState": {}, "ready": true, "restartCount": 0,
        "image": "docker.io/library/busybox:latest", "imageID": "docker.io/library/busybox@sha256:50aa",
        "containerID": "containerd://aa11", "started": false}],
    "containerStatuses": [{"name": "web", "state": {"running": {"startedAt": "2024-03-28T11:58:05Z"}},
        "lastState": {}, "ready": true, "restartCount": 0, "image": "docker.io/library/nginx:1.25",
        "imageID": "docker.io/library/nginx@sha256:bb22", "containerID": "containerd://bb22", "started": true}],
    "qosClass": "Burstable"
  }
})json";

// A worker that ended with exit code 2; the kubelet leaves unset times null.
constexpr std::string_view failedPod = R"json({
  "kind": "Pod", "apiVersion": "v1",
  "metadata": {"name": "vrk-backup", "namespace": "dravix-common", "uid": "u-1", "resourceVersion": "9",
               "creationTimestamp": "2024-03-28T12:00:00Z", "deletionTimestamp": null, "labels": null},
  "spec": {"volumes": [{"name": "tempdir", "persistentVolumeClaim": {"claimName": "vrk-backup", "readOnly": false}}],
           "containers": [{"name": "main", "image": "dravix/vrk:1.19"}], "restartPolicy": "Never"},
  "status": {"phase": "Failed", "containerStatuses": [{"name": "main", "ready": false, "restartCount": 0,
    "state": {"terminated": {"exitCode": 2, "signal": 0, "reason": "Error", "message": null,
              "startedAt": null, "finishedAt": "2024-03-28T12:01:00Z", "containerID": "containerd://cc33"}},
    "lastState": {"terminated": {"exitCode": 137, "reason": "OOMKilled"}},
    "image": "dravix/vrk:1.19", "imageID": "", "started": false}]}
})json";

// Each decode is asserted before the result is dereferenced. The error text after << is evaluated
// only when the assertion fails, so error() is not called on a successful result.
TEST(ObjectsTest, RunningPodKeepsWhatTheToolReadsAndIgnoresTheRest) {
  auto pod = decodeJson<Pod>(runningPod, "Pod");
  ASSERT_TRUE(pod) << pod.error().message();
  EXPECT_EQ(pod->metadata.name, "app-7d9c5b8f4-x2k8q");
  // The member has a trailing underscore because namespace is a C++ keyword; the JSON key is plain
  // "namespace".
  EXPECT_EQ(pod->metadata.namespace_, "team-a");
  EXPECT_EQ(pod->metadata.labels.at("app"), "web");

  // Volumes of kinds the tool does not read still take up an element, so the count and the
  // positions match the JSON list. The size is asserted first because the lines below index up to
  // 3.
  ASSERT_EQ(pod->spec.volumes.size(), 4u);
  ASSERT_TRUE(pod->spec.volumes[0].persistentVolumeClaim);
  EXPECT_EQ(pod->spec.volumes[0].persistentVolumeClaim->claimName, "data-0");
  // The JSON has no readOnly key for this claim, so this checks the default: an absent flag reads
  // as false.
  EXPECT_FALSE(pod->spec.volumes[0].persistentVolumeClaim->readOnly);
  // A config map, a projected token and an emptyDir have no claim. The member must be unset for
  // them; a claim with an empty name would look like a volume to be handled.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(pod->spec.volumes[i].persistentVolumeClaim) << i;

  EXPECT_EQ(pod->status.phase, "Running");
  ASSERT_EQ(pod->status.containerStatuses.size(), 1u);
  // A container state is one of three alternatives, and the decoder sets the one whose key is
  // present. Code that asks whether a container has ended depends on the other two being unset,
  // not filled with defaults: a default terminated record would look like exit code 0.
  const auto& main = pod->status.containerStatuses[0].state;
  ASSERT_TRUE(main.running);
  EXPECT_EQ(main.running->startedAt, "2024-03-28T11:58:05Z");
  EXPECT_FALSE(main.waiting);
  EXPECT_FALSE(main.terminated);
  // The finished init container is kept in a list of its own. Its terminated state with exit code
  // 0 must not be mistaken for the end of the main container, which is still running in the same
  // pod.
  ASSERT_EQ(pod->status.initContainerStatuses.size(), 1u);
  EXPECT_TRUE(pod->status.initContainerStatuses[0].state.terminated);
}

// The exit code is the current state's, not the last state's.
TEST(ObjectsTest, TerminatedStateToleratesNulls) {
  // A key that is present with the value null must read the same as a missing key: the labels
  // become an empty map and the deletion time an empty string. A decoder that insisted on an
  // object or a string here would refuse the whole pod, and its exit code would be lost with it.
  auto pod = decodeJson<Pod>(failedPod, "Pod");
  ASSERT_TRUE(pod) << pod.error().message();
  EXPECT_TRUE(pod->metadata.labels.empty());
  EXPECT_TRUE(pod->metadata.deletionTimestamp.empty());
  const auto& status = pod->status.containerStatuses.at(0);
  // The state is asserted before it is dereferenced, since the next line binds a reference into
  // it.
  ASSERT_TRUE(status.state.terminated);
  const auto& ended = *status.state.terminated;
  // The previous run in lastState ended with 137 and OOMKilled, so a mix-up of the two states
  // would show in the code as well as in the reason.
  EXPECT_EQ(ended.exitCode, 2);
  EXPECT_EQ(ended.reason, "Error");
  // Both are null in the JSON while their neighbours in the same record have values, so null must
  // be handled field by field and must not empty the record.
  EXPECT_EQ(ended.message, "");
  EXPECT_EQ(ended.startedAt, "");
}

// Real answers of the other kinds the operations read, with the fields they
// use: claim names and sizes, the type label of deployments and namespaces,
// replicas, the secret's data. A CronJob is only checked for existence.
TEST(ObjectsTest, ClaimDeploymentNamespaceSecretAndCronJob) {
  auto claim = decodeJson<PersistentVolumeClaim>(R"json({
    "kind": "PersistentVolumeClaim", "apiVersion": "v1",
    "metadata": {"name": "vrk-backup", "namespace": "dravix-common", "finalizers": ["kubernetes.io/pvc-protection"],
                 "annotations": {"pv.kubernetes.io/bind-completed": "yes",
                                 "volume.kubernetes.io/storage-provisioner": "rancher.io/local-path"}},
    "spec": {"accessModes": ["ReadWriteOnce"], "resources": {"requests": {"storage": "1Gi"}},
             "volumeName": "pvc-6f1e", "storageClassName": "common-storageclass", "volumeMode": "Filesystem"},
    "status": {"phase": "Bound", "accessModes": ["ReadWriteOnce"], "capacity": {"storage": "1Gi"}}})json",
                                                 "PersistentVolumeClaim");
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_EQ(claim->metadata.name, "vrk-backup");
  // The requests sit under spec.resources.requests in the JSON and are lifted one level in the
  // typed object. The quantity stays the text the server sent, "1Gi"; it is not turned into a
  // number of bytes here.
  EXPECT_EQ(claim->spec.requests.at("storage"), "1Gi");

  auto deployment = decodeJson<Deployment>(R"json({
    "kind": "Deployment", "apiVersion": "apps/v1",
    "metadata": {"name": "web", "namespace": "team-a", "generation": 3, "labels": {"dravix.io/type": "app"},
                 "annotations": {"deployment.kubernetes.io/revision": "2"}},
    "spec": {"replicas": 2, "selector": {"matchLabels": {"app": "web"}},
             "template": {"metadata": {"creationTimestamp": null, "labels": {"app": "web"}},
                          "spec": {"containers": [{"name": "web", "image": "nginx"}]}},
             "strategy": {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": "25%", "maxSurge": "25%"}},
             "revisionHistoryLimit": 10, "progressDeadlineSeconds": 600},
    "status": {"observedGeneration": 3, "replicas": 2, "updatedReplicas": 2, "readyReplicas": 1,
               "availableReplicas": 1, "unavailableReplicas": 1,
               "conditions": [{"type": "Available", "status": "False", "reason": "MinimumReplicasUnavailable"}]}})json",
                                           "Deployment");
  ASSERT_TRUE(deployment) << deployment.error().message();
  // The pod template further down has labels of its own, without this key. Reading those in place
  // of the deployment's would make at() throw and fail the test.
  EXPECT_EQ(deployment->metadata.labels.at("dravix.io/type"), "app");
  // This is the wanted count from spec. The status reports only 1 ready replica, a number that
  // must not end up here.
  EXPECT_EQ(deployment->spec.replicas, 2);

  auto ns = decodeJson<Namespace>(R"json({"kind": "Namespace", "apiVersion": "v1",
    "metadata": {"name": "team-a", "labels": {"dravix.io/type": "project",
                                              "kubernetes.io/metadata.name": "team-a"}},
    "spec": {"finalizers": ["kubernetes"]}, "status": {"phase": "Active"}})json",
                                  "Namespace");
  ASSERT_TRUE(ns) << ns.error().message();
  // The key contains a dot and a slash. It is looked up as one plain map key, not as a path into
  // nested objects.
  EXPECT_EQ(ns->metadata.labels.at("dravix.io/type"), "project");

  auto secret = decodeJson<Secret>(R"json({"kind": "Secret", "apiVersion": "v1",
    "metadata": {"name": "dravix-common-mongodb-secret", "namespace": "dravix-common"},
    "data": {"mongodb-root-password": "c2VjcmV0"}, "type": "Opaque"})json",
                                   "Secret");
  ASSERT_TRUE(secret) << secret.error().message();
  // The value stays in Base64 as it is on the wire. Whoever uses the secret has to decode it, and
  // decoding it in the object as well would make that second step fail or give wrong bytes.
  EXPECT_EQ(secret->data.at("mongodb-root-password"), "c2VjcmV0");

  auto cronJob = decodeJson<CronJob>(R"json({"kind": "CronJob", "apiVersion": "batch/v1beta1",
    "metadata": {"name": "nightly", "namespace": "team-a"},
    "spec": {"schedule": "0 2 * * *", "concurrencyPolicy": "Forbid", "suspend": false,
             "jobTemplate": {"spec": {"template": {"spec": {"containers": [{"name": "job", "image": "busybox"}],
                                                            "restartPolicy": "OnFailure"}}}},
             "successfulJobsHistoryLimit": 3},
    "status": {"lastScheduleTime": "2024-03-28T02:00:00Z", "active": []}})json",
                                     "CronJob");
  // The successful decode is the whole check: the deeply nested job template, the empty active
  // list and the beta API version must not turn into an error.
  EXPECT_TRUE(cronJob) << cronJob.error().message();
}

// A Scale goes back to the server as it was read, with only spec.replicas
// changed; a stale resourceVersion must reach the server so that it can
// refuse a concurrent change.
TEST(ObjectsTest, ScaleIsWrittenBackAsRead) {
  // The text is kept because it is parsed twice: once into the typed Scale and once into plain
  // JSON, as the base of the expected result.
  constexpr std::string_view read = R"json({"kind": "Scale", "apiVersion": "autoscaling/v1",
    "metadata": {"name": "dravix-common-mongodb", "namespace": "dravix-common", "uid": "u-7",
                 "resourceVersion": "5521", "creationTimestamp": "2024-03-01T08:00:00Z"},
    "spec": {"replicas": 1}, "status": {"replicas": 1, "selector": "app=mongodb"}})json";
  auto scale = decodeJson<Scale>(read, "Scale");
  ASSERT_TRUE(scale) << scale.error().message();
  // The count is stored flat as specReplicas, apart from the replicas under status, which is what
  // the server has observed.
  EXPECT_EQ(scale->specReplicas, 1);

  struct Case {
    std::int32_t replicas;
    nlohmann::json spec;
  };
  // Zero is expected as an empty spec: the key is left out, and a missing count reads as 0 in this
  // API. It needs json::object() because a default json value is null, not {}. For 3 the key is
  // written, so the spec is {"replicas": 3}.
  for (const auto& [replicas, spec] : {Case{0, nlohmann::json::object()}, Case{3, {{"replicas", 3}}}}) {
    // Each round changes a fresh copy, so the second does not build on the first.
    Scale wanted = *scale;
    wanted.specReplicas = replicas;
    // Only spec is replaced in the expected JSON. The uid, the creation time, resourceVersion 5521
    // and the whole status, whose replicas stays 1, must therefore come back from the typed
    // object; a field lost while reading shows up as a difference here.
    nlohmann::json expected = nlohmann::json::parse(read);
    expected["spec"] = spec;
    // The parentheses matter: with braces, nlohmann::json may wrap the value in an array of one
    // element. The comparison is of values, so spacing and the order of keys play no part.
    EXPECT_EQ(nlohmann::json(wanted), expected) << replicas;
  }
}

// Every failure has to come back as an error in the result. An exception that escaped from the
// JSON library would fail this test as surely as a body that was accepted.
TEST(ObjectsTest, MalformedAnswersAreErrorsNotCrashes) {
  struct Case {
    std::string_view body;
    std::string_view because;
  };
  // Two kinds of bad input are mixed here: text that does not parse, and valid JSON of the wrong
  // shape or range. The numbers are chosen for what a plain cast would make of them: 4294967298 is
  // 2^32 + 2, whose low 32 bits are 2, and 18446744073709551615 is 2^64 - 1, which becomes -1 as a
  // signed 64-bit value.
  for (const auto& [body, because] : {
           Case{R"({"metadata": {"name": 5}})", "a name that is a number"},
           Case{R"({"status": {"containerStatuses": {"name": "main"}}})", "statuses that are not a list"},
           Case{R"([{"metadata": {}}])", "a list instead of an object"},
           Case{R"("pod")", "a string"},
           Case{R"({"metadata": )", "cut-off JSON"},
           Case{"", "an empty body"},
           // Read as they came, these would be exit code 2, 1 and anything.
           Case{R"({"status": {"containerStatuses": [{"state": {"terminated": {"exitCode": 4294967298}}}]}})",
                "an exit code beyond 32 bits"},
           Case{R"({"status": {"containerStatuses": [{"state": {"terminated": {"exitCode": 1.5}}}]}})",
                "a fractional exit code"},
           Case{R"({"status": {"containerStatuses": [{"state": {"terminated": {"exitCode": 1e300}}}]}})",
                "an exit code far out of range"},
           Case{R"({"metadata": {"generation": 18446744073709551615}})", "a generation beyond 63 bits"},
           Case{R"({"status": {"containerStatuses": [{"restartCount": "3"}]}})", "a count that is a string"},
           // Read as empty records, these would be a pod that has not started.
           Case{R"({"status": "Running"})", "a status that is a string"},
           Case{R"({"status": {"containerStatuses": [5]}})", "a container status that is a number"},
           Case{R"({"status": {"containerStatuses": [{"state": {"terminated": true}}]}})",
                "a state that is a boolean"},
       }) {
    auto pod = decodeJson<Pod>(body, "Pod");
    // Must come before error() is read, and ends the test at the first body that is accepted.
    ASSERT_FALSE(pod) << because;
    // The name given as the second argument has to appear in the message, so that a user can tell
    // which kind of object could not be read.
    EXPECT_NE(pod.error().message().find("as Pod"), std::string::npos) << pod.error().message();
  }
}

TEST(ObjectsTest, ListItemsKeepTheServersOrder) {
  // The names arrive as c, a, b, an order that neither sorting nor reversing the sorted list would
  // give.
  auto pods = decodeItems<Pod>(R"json({"kind": "PodList", "apiVersion": "v1",
    "metadata": {"resourceVersion": "200"},
    "items": [{"metadata": {"name": "c"}}, {"metadata": {"name": "a"}}, {"metadata": {"name": "b"}}]})json",
                               "Pod");
  ASSERT_TRUE(pods) << pods.error().message();
  std::vector<std::string> names;
  for (const auto& pod : *pods) names.push_back(pod.metadata.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));

  // A list without items comes in three forms: an empty array, null, or no items key at all. Each
  // must be a success with nothing in it, because an error would make an empty namespace look like
  // a failed request.
  for (std::string_view empty :
       {R"({"kind": "PodList", "items": []})", R"({"kind": "PodList", "items": null})",
        R"({"kind": "PodList", "metadata": {}})"}) {
    auto none = decodeItems<Pod>(empty, "Pod");
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty()) << empty;
  }
}

}  // namespace
}  // namespace vrk::k8s
