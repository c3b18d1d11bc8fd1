// The simulated cluster's controllers as clients see them: deployments keep
// their pods, scaling and deletion remove them after the termination delay,
// claims are bound at once and protected while a pod mounts them, and pods
// wait for their claims before they are scheduled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/eventually.h"
#include "support/kubesim_process.h"

namespace vrk::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test starts from this state: two db pods that mount claim data, a claim spare that no pod
// mounts, and a claim unbound that begins Pending. The 300 ms termination delay is the window in
// which ScalingToZeroTerminatesThePodsThenRemovesThem can still list the dying pods, so a much
// shorter value would make that test race with their removal. Storage class slow is named as
// pending so that a claim created with it stays unbound.
const char* const scenario = R"(
settings:
  terminationDelayMs: 300
  pendingStorageClasses: [slow]
namespaces:
  - name: team-a
claims:
  - namespace: team-a
    name: data
    files:
      - {path: db/file.wt, content: "data"}
  - namespace: team-a
    name: spare
  - namespace: team-a
    name: unbound
    phase: Pending
deployments:
  - namespace: team-a
    name: db
    replicas: 2
    template:
      metadata: {labels: {app: db, tier: storage}}
      spec:
        containers:
          - name: db
            image: "busybox:latest"
            volumeMounts: [{name: data, mountPath: /data}]
        volumes:
          - {name: data, persistentVolumeClaim: {claimName: data}}
images:
  - name: "busybox:latest"
    entrypoint: [sleep, infinity]
)";

const std::string pods = "/api/v1/namespaces/team-a/pods";
const std::string claims = "/api/v1/namespaces/team-a/persistentvolumeclaims";
const std::string deployments = "/apis/apps/v1/namespaces/team-a/deployments";
// Built from deployments, so it must stay below it: namespace-scope strings in one source file are
// initialised in the order they are defined.
const std::string db = deployments + "/db";

// A watch body holds one JSON event per line. A line that is not JSON makes json::parse throw and
// so fails the test, while an empty body gives an empty vector.
std::vector<json> eventsOf(const std::string& body) {
  std::vector<json> events;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
  return events;
}

class KubesimControllers : public ::testing::Test {
 protected:
  // The simulator is started from scenario_, so scenario_ has to be declared first: members are
  // initialised in declaration order and destroyed in reverse. The fixture is built anew for each
  // test, which is why tests here can scale and delete without putting anything back.
  KubesimControllers() : scenario_(scenario), sim_(KubesimProcess::start(scenario_)) {}

  json get(const std::string& path) const { return sim_.request("GET", path).bodyJson(); }
  // The selector is pasted into the URL as it stands, so callers pass it percent-encoded: app%3Ddb
  // arrives as app=db.
  std::vector<json> podsLabelled(const std::string& selector) const {
    json list = get(pods + "?labelSelector=" + selector);
    // An error reply has no items array, and converting the missing value to a vector throws. A
    // failed request therefore cannot pass for an empty list in the waits that test empty().
    return list["items"].get<std::vector<json>>();
  }
  // Just a 404 counts as gone; another error status leaves the wait running instead of ending it
  // as a success.
  bool gone(const std::string& path) const { return sim_.request("GET", path).status == 404; }

  ScenarioFile scenario_;
  KubesimProcess sim_;
};

TEST_F(KubesimControllers, DeploymentPodsAreNamedAndLabelledFromTheTemplate) {
  std::vector<json> items = podsLabelled("app%3Ddb");
  ASSERT_EQ(items.size(), 2u);
  std::set<std::string> names;
  for (const json& pod : items) {
    std::string name = pod["metadata"]["name"];
    std::smatch parts;
    // The first group captures the template hash and the second the five-character pod suffix. The
    // match holds iterators into name, so name must be a variable that outlives parts, and the
    // assertion stops the test before an unmatched parts is read below.
    ASSERT_TRUE(std::regex_match(
        name, parts,
        std::regex("db-([bcdfghjklmnpqrstvwxz2456789]{1,10})-([bcdfghjklmnpqrstvwxz2456789]{5})")))
        << name;
    // The whole label object is compared, so a label beyond these three fails as well as a missing
    // one.
    EXPECT_EQ(pod["metadata"]["labels"],
              json({{"app", "db"}, {"tier", "storage"}, {"pod-template-hash", parts[1]}}));
    EXPECT_EQ(pod["metadata"]["ownerReferences"][0]["kind"], "ReplicaSet");
    // The pod's owner is the ReplicaSet, not the deployment: for a pod db-HASH-SUFFIX the owner is
    // named db-HASH, with the same hash as in the label.
    EXPECT_EQ(pod["metadata"]["ownerReferences"][0]["name"], "db-" + parts[1].str());
    for (const char* field : {"uid", "resourceVersion", "creationTimestamp"})
      EXPECT_TRUE(pod["metadata"].contains(field)) << field;
    names.insert(name);
  }
  // The set drops duplicates, so two entries mean that the two pods got different suffixes.
  EXPECT_EQ(names.size(), 2u);

  // Names are deterministic: the same scenario gives the same pods.
  KubesimProcess again = KubesimProcess::start(scenario_);
  // The second simulator runs beside the fixture's own from the same scenario file, and both sets
  // of names are compared whole, suffixes included.
  json list = again.request("GET", pods + "?labelSelector=app%3Ddb").bodyJson();
  std::set<std::string> againNames;
  for (const json& pod : list["items"]) againNames.insert(pod["metadata"]["name"]);
  EXPECT_EQ(againNames, names);
}

TEST_F(KubesimControllers, ScaleSubresourceReadsAndWritesReplicas) {
  // Status changes move the resourceVersion; wait until the pods settled.
  ASSERT_TRUE(
      eventually("db has two ready pods", [&] { return get(db)["status"].value("readyReplicas", 0) == 2; }));
  json scale = get(db + "/scale");
  EXPECT_EQ(scale["kind"], "Scale");
  EXPECT_EQ(scale["apiVersion"], "autoscaling/v1");
  EXPECT_EQ(scale["metadata"]["name"], "db");
  EXPECT_EQ(scale["metadata"]["namespace"], "team-a");
  // Two separate requests are compared here, so this holds only if nothing writes to the
  // deployment between them.
  EXPECT_EQ(scale["metadata"]["resourceVersion"], get(db)["metadata"]["resourceVersion"]);
  EXPECT_EQ(scale["spec"], json({{"replicas", 2}}));
  // The scenario gives the deployment no selector. The expected string is made of the template's
  // two labels, joined by a comma.
  EXPECT_EQ(scale["status"], json({{"replicas", 2}, {"selector", "app=db,tier=storage"}}));

  // A Scale whose spec has no replicas asks for zero, as the omitted field means.
  scale["spec"] = json::object();
  // The body is the Scale read above with its resourceVersion still in the metadata, so the write
  // is tied to the deployment as it was read. A status update in between would turn it into a
  // conflict.
  HttpResult put = sim_.request("PUT", db + "/scale", scale.dump());
  ASSERT_EQ(put.status, 200) << put.body;
  // The reply leaves out a replica count of zero, just as the request did, while the deployment
  // itself stores an explicit 0.
  EXPECT_EQ(put.bodyJson()["spec"], json::object());
  EXPECT_EQ(get(db)["spec"]["replicas"], 0);
  // Generation counts changes to the spec and not to the status: it starts at 1, and the single
  // write above makes it 2, however many status updates came before.
  EXPECT_EQ(get(db)["metadata"]["generation"], 2);
}

TEST_F(KubesimControllers, ScalingToZeroTerminatesThePodsThenRemovesThem) {
  ASSERT_TRUE(
      eventually("db has two ready pods", [&] { return get(db)["status"].value("readyReplicas", 0) == 2; }));
  // Taken after the pods are ready, so the watch further down replays what the scaling caused and
  // not the start-up changes.
  const std::string before = get(db)["metadata"]["resourceVersion"];
  CommandResult scaled = sim_.kubectl({"scale", "deployment", "db", "-n", "team-a", "--replicas=0"});
  ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
  EXPECT_EQ(scaled.out, "deployment.apps/db scaled\n");
  // Read directly, without polling: the pods have to be seen marked for deletion before the
  // termination delay has passed.
  std::vector<json> terminating = podsLabelled("app%3Ddb");
  ASSERT_EQ(terminating.size(), 2u) << "pods linger for the termination delay";
  for (const json& pod : terminating) EXPECT_TRUE(pod["metadata"].contains("deletionTimestamp"));
  ASSERT_TRUE(eventually("db's pods are gone", [&] { return podsLabelled("app%3Ddb").empty(); }));
  EXPECT_EQ(get(db + "/scale")["status"]["replicas"], 0);
  // Once the controller has observed the new generation the deployment rests,
  // so a client that reads its scale and writes it back meets no conflict.
  HttpResult watch =
      sim_.request("GET", deployments + "?watch=true&timeoutSeconds=1&fieldSelector=metadata.name%3Ddb" +
                              "&resourceVersion=" + before);
  // The watch starts at before and ends by itself after one second, so the request returns a
  // finite body that can be parsed as a whole.
  ASSERT_EQ(watch.status, 200) << watch.body;
  int observed = 0;
  for (const json& event : eventsOf(watch.body)) {
    const json& object = event["object"];
    // Scaling raises generation to 2 while observedGeneration is still 1, so events in that state
    // are not counted. The update that brings observedGeneration to 2 is the first to count. Both
    // values default to 0, so an object with neither field would count too.
    if (object["status"].value("observedGeneration", 0) == object["metadata"].value("generation", 0))
      ++observed;
  }
  // Exactly one such event means that no further write followed it. A second one would have moved
  // the resourceVersion again, under a client holding the one it had just read.
  EXPECT_EQ(observed, 1) << watch.body;

  // The new pod has to be listed as soon as kubectl returns, so the count below is taken without
  // waiting.
  ASSERT_EQ(sim_.kubectl({"scale", "deployment", "db", "-n", "team-a", "--replicas=1"}).exitCode, 0);
  EXPECT_EQ(podsLabelled("app%3Ddb").size(), 1u);
}

TEST_F(KubesimControllers, DeletingADeploymentRemovesItsPods) {
  CommandResult deleted = sim_.kubectl({"delete", "deployment", "db", "-n", "team-a"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  // The deployment is gone when kubectl returns, whereas its pods still go through the termination
  // delay; that is why the pods alone are polled for.
  EXPECT_TRUE(gone(db));
  ASSERT_TRUE(eventually("db's pods are gone", [&] { return podsLabelled("app%3Ddb").empty(); }));
}

TEST_F(KubesimControllers, ClaimMountedByALivePodWaitsForItsPodsToGo) {
  // The reply is the claim itself, marked for deletion. It is not removed yet because the db pods
  // mount it.
  HttpResult deleted = sim_.request("DELETE", claims + "/data");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  json claim = deleted.bodyJson();
  EXPECT_EQ(claim["kind"], "PersistentVolumeClaim");
  EXPECT_TRUE(claim["metadata"].contains("deletionTimestamp"));
  // The finalizer is what holds the claim: an object with a deletionTimestamp stays until its
  // finalizers list is empty.
  EXPECT_EQ(claim["metadata"]["finalizers"], json({"kubernetes.io/pvc-protection"}));

  json held = get(claims + "/data");
  EXPECT_EQ(held["metadata"]["name"], "data") << "the claim stays while the db pods mount it";
  EXPECT_TRUE(held["metadata"].contains("deletionTimestamp"));
  // The volume's folder and the file from the scenario have to outlast the DELETE too, since the
  // pods still use them.
  EXPECT_TRUE(fs::exists(sim_.volume("team-a", "data") / "db" / "file.wt"));

  // No second DELETE is sent: once the last pod that mounts the claim is gone, the pending
  // deletion completes by itself.
  ASSERT_EQ(sim_.kubectl({"scale", "deployment", "db", "-n", "team-a", "--replicas=0"}).exitCode, 0);
  ASSERT_TRUE(eventually("the claim is gone", [&] { return gone(claims + "/data"); }));
  // Checked once, without polling. A pod still listed here would mean that the claim was removed
  // from under it.
  EXPECT_TRUE(podsLabelled("app%3Ddb").empty()) << "the claim went only after the pods";
  EXPECT_FALSE(fs::exists(sim_.volume("team-a", "data")));
}

TEST_F(KubesimControllers, ClaimWithoutPodsGoesAtOnce) {
  CommandResult deleted = sim_.kubectl({"delete", "pvc", "spare", "-n", "team-a"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "persistentvolumeclaim \"spare\" deleted\n");
  // With no pod mounting spare, the protection has nothing to wait for, so neither the claim nor
  // its folder needs a wait.
  EXPECT_TRUE(gone(claims + "/spare"));
  EXPECT_FALSE(fs::exists(sim_.volume("team-a", "spare")));
}

TEST_F(KubesimControllers, NewClaimsAreBoundAtOnceAndEmpty) {
  // The JSON library turns a list of pairs that begin with a string into an object and other lists
  // into arrays, so metadata becomes an object and accessModes an array of one string.
  json manifest = {{"apiVersion", "v1"},
                   {"kind", "PersistentVolumeClaim"},
                   {"metadata", {{"name", "vrk-backup"}}},
                   {"spec",
                    {{"accessModes", {"ReadWriteOnce"}},
                     {"storageClassName", "common-storageclass"},
                     {"resources", {{"requests", {{"storage", "1Gi"}}}}}}}};
  // A folder left behind from before must not leak into a new claim.
  fs::create_directories(sim_.volume("team-a", "vrk-backup"));
  // The temporary stream closes at the end of this statement, so the stale file is on disk before
  // the claim is created.
  std::ofstream(sim_.volume("team-a", "vrk-backup") / "stale") << "old";

  HttpResult created = sim_.request("POST", claims, manifest.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  json claim = created.bodyJson();
  EXPECT_EQ(claim["status"]["phase"], "Bound");
  // The capacity is the requested size, here 1Gi, with nothing rounded or added.
  EXPECT_EQ(claim["status"]["capacity"]["storage"], "1Gi");
  // The volume name is derived from the uid the server assigned, so the expected value has to be
  // built from the reply.
  EXPECT_EQ(claim["spec"]["volumeName"], "pvc-" + claim["metadata"]["uid"].get<std::string>());
  EXPECT_TRUE(fs::is_directory(sim_.volume("team-a", "vrk-backup")));
  EXPECT_TRUE(fs::is_empty(sim_.volume("team-a", "vrk-backup")));

  // The first claim still exists, so the second needs a name of its own. Apart from that just the
  // storage class differs, which makes it the cause of the Pending phase.
  manifest["metadata"]["name"] = "slow-claim";
  manifest["spec"]["storageClassName"] = "slow";
  EXPECT_EQ(sim_.request("POST", claims, manifest.dump()).bodyJson()["status"]["phase"], "Pending");
}

TEST_F(KubesimControllers, PodOfAnUnboundClaimIsNotScheduled) {
  // The manifest leaves out apiVersion, kind and namespace; the request path settles them. The
  // extra pair of braces around the container and the volume makes each an array with one object.
  json pod = {{"metadata", {{"name", "waiting"}}},
              {"spec",
               {{"containers", {{{"name", "main"}, {"image", "busybox:latest"}}}},
                {"volumes", {{{"name", "v"}, {"persistentVolumeClaim", {{"claimName", "unbound"}}}}}}}}};
  ASSERT_EQ(sim_.request("POST", pods, pod.dump()).status, 201);
  // The scheduler's verdict may come after the POST has returned. Looking up the pointer with
  // contains gives false while the path is missing, so the poll goes on instead of throwing.
  ASSERT_TRUE(eventually("the waiting pod has conditions",
                         [&] { return get(pods + "/waiting").contains("/status/conditions"_json_pointer); }));
  json waiting = get(pods + "/waiting");
  EXPECT_EQ(waiting["status"]["phase"], "Pending");
  // A missing nodeName is what shows that the pod has no node. The Pending phase alone would not,
  // since a scheduled pod can be Pending as well.
  EXPECT_FALSE(waiting["spec"].contains("nodeName"));
  EXPECT_EQ(waiting["status"]["conditions"][0]["reason"], "Unschedulable");
  EXPECT_EQ(waiting["status"]["conditions"][0]["message"],
            "0/1 nodes are available: pod has unbound immediate PersistentVolumeClaims.");
  // An unscheduled pod is deleted at once, whatever its grace period.
  ASSERT_EQ(sim_.request("DELETE", pods + "/waiting").status, 200);
  EXPECT_TRUE(gone(pods + "/waiting"));
}

struct DeleteCase {
  const char* what;
  // Appended to the path unchanged, so it brings its own question mark.
  std::string query;
  std::string body;
  // Whether the first GET after the DELETE must already answer 404.
  bool removedAtOnce;
};

TEST_F(KubesimControllers, PodDeletionReturnsThePodAndHonoursTheGracePeriod) {
  const DeleteCase cases[] = {
      {"default grace period", "", "", false},
      {"grace period 0 in the query", "?gracePeriodSeconds=0", "", true},
      {"grace period 0 in the body", "",
       R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0})", true},
      {"the body wins over the query", "?gracePeriodSeconds=0", R"({"gracePeriodSeconds":30})", false},
  };
  std::vector<json> running = podsLabelled("app%3Ddb");
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round deleted a pod and the deployment replaces it, so each round first waits
    // for the replacement. Without this the list could hold one pod, or begin with one that is
    // still terminating.
    ASSERT_TRUE(eventually("db has two scheduled pods, none going", [&] {
      running = podsLabelled("app%3Ddb");
      // running[0] is the pod about to be deleted, so its state is the one that counts. It must
      // have a node, because an unscheduled pod is removed at once whatever the grace period,
      // which would break the cases that expect it to linger.
      return running.size() == 2 && !running[0]["metadata"].contains("deletionTimestamp") &&
             running[0]["spec"].contains("nodeName");
    }));
    std::string name = running[0]["metadata"]["name"];
    HttpResult deleted = sim_.request("DELETE", pods + "/" + name + c.query, c.body);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    json pod = deleted.bodyJson();
    EXPECT_EQ(pod["kind"], "Pod");
    EXPECT_EQ(pod["metadata"]["name"], name);
    EXPECT_TRUE(pod["metadata"].contains("deletionTimestamp"));
    // Asked right after the DELETE. With 0 in the query and 30 in the body the pod must still be
    // there, which shows that the body's value was used.
    EXPECT_EQ(gone(pods + "/" + name), c.removedAtOnce);
    ASSERT_TRUE(eventually("pod " + name + " is gone", [&] { return gone(pods + "/" + name); }));
  }
}

TEST_F(KubesimControllers, WatchesReplayChangesSinceAResourceVersion) {
  // The list's own resourceVersion, read before the deletion, so a watch from this point has to
  // include it.
  std::string since = get(pods)["metadata"]["resourceVersion"];
  std::string name = podsLabelled("app%3Ddb")[0]["metadata"]["name"];
  ASSERT_EQ(sim_.request("DELETE", pods + "/" + name + "?gracePeriodSeconds=0").status, 200);

  HttpResult watch =
      sim_.request("GET", pods + "?watch=true&timeoutSeconds=1&fieldSelector=metadata.name%3D" + name +
                              "&resourceVersion=" + since);
  ASSERT_EQ(watch.status, 200) << watch.body;
  std::vector<json> events = eventsOf(watch.body);
  ASSERT_FALSE(events.empty());
  // Status updates of the pod may come before its deletion, so just the last event's type is
  // fixed. The deployment also creates a replacement pod, which the field selector has to keep
  // out.
  EXPECT_EQ(events.back()["type"], "DELETED");
  EXPECT_EQ(events.back()["object"]["metadata"]["name"], name);
  for (const json& event : events)
    EXPECT_EQ(event["object"]["metadata"]["name"], name) << "the field selector";

  // Without a resourceVersion a watch starts with the current objects.
  HttpResult fromNow = sim_.request("GET", pods + "?watch=true&timeoutSeconds=1&labelSelector=app%3Ddb", "",
                                    "<admin>", {"Accept: application/json;as=Table;v=v1;g=meta.k8s.io"});
  // The Accept header asks for tables, as kubectl does, so each event's object is a Table whose
  // row carries the pod's metadata instead of the full pod.
  std::vector<json> shown = eventsOf(fromNow.body);
  // At least two, because both pods exist already; changes during the watched second may add more.
  // The assertion also guards the access to shown[0].
  ASSERT_GE(shown.size(), 2u) << fromNow.body;
  EXPECT_EQ(shown[0]["type"], "ADDED");
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i]["object"]["kind"], "Table");
    EXPECT_EQ(shown[i]["object"]["rows"][0]["object"]["kind"], "PartialObjectMetadata");
    EXPECT_EQ(shown[i]["object"].contains("columnDefinitions"), i == 0)
        << "the columns come with the first event";
  }
}

}  // namespace
}  // namespace vrk::test
