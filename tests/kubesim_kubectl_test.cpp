// The real kubectl against kubesim on the sample platform: what an operator
// sees from the simulated cluster and what the tool's copy lines rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "support/eventually.h"
#include "support/kubesim_process.h"
#include "support/kubesim_suite.h"
#include "util/build_settings.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// Held as a std::string so that a label's name and value can be appended with +, as in labelPrefix
// + "/type=project".
const std::string labelPrefix = vrk::settings::PlatformLabelPrefix;

// std::getline drops the newline and yields no extra entry after a final one: "a\nb\n" gives two
// lines and an empty text gives none. The counts in this suite rely on that.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first column of every line but the header.
std::vector<std::string> firstColumn(const std::string& table) {
  std::vector<std::string> names;
  std::vector<std::string> rows = lines(table);
  // Row 0 is the header. A row without a space is taken whole, because find then returns npos and
  // substr reads to the end. An empty table never enters the loop. The first column is the
  // object's name as long as the command ran without -A, which would put the namespace first.
  for (size_t i = 1; i < rows.size(); ++i) names.push_back(rows[i].substr(0, rows[i].find(' ')));
  return names;
}

// Runs a step when the scope ends, also when an assertion ended the test.
class AtScopeEnd {
 public:
  explicit AtScopeEnd(std::function<void()> step) : step_(std::move(step)) {}
  // Destructors are noexcept by default, so a step that throws ends the whole test program. An
  // expectation that fails inside a step is merely recorded.
  ~AtScopeEnd() { step_(); }
  // A copy would run the step a second time.
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  std::function<void()> step_;
};

// One simulator for the suite; a case that scales or deletes puts the
// platform back as the scenario made it.
class KubectlOnSamplePlatform : public KubesimSuite<samplePlatform> {
 protected:
  static void SetUpTestSuite() { startSuite({"--termination-delay-ms", "100"}); }

  // Static, like the other helpers here, so that lambdas without a capture can call it when handed
  // to AtScopeEnd or eventually.
  static CommandResult kubectl(const std::vector<std::string>& args, const std::string& input = "") {
    return sim_->kubectl(args, input);
  }
  // The pods of the selector, one name a line; a refused query is no empty
  // list.
  static std::string podsOf(const std::string& ns, const std::string& selector,
                            const std::vector<std::string>& more = {}) {
    // With -o name kubectl prints no header, and when nothing matches it leaves standard output
    // empty and puts its notice on standard error. An empty result therefore means that no pod
    // matched.
    std::vector<std::string> args = {"get", "pods", "-n", ns, "-l", selector, "-o", "name"};
    args.insert(args.end(), more.begin(), more.end());
    const CommandResult result = kubectl(args);
    // The text returned for a refused query is not empty, so a wait for podsOf(...).empty() goes
    // on instead of taking the refusal for pods that are gone.
    return result.exitCode == 0 ? result.out : "kubectl failed: " + result.err;
  }
  static std::string runningPodsOf(const std::string& ns, const std::string& selector) {
    // The phase is filtered by the server. Comparing this list with the one from podsOf shows
    // whether pods in another phase are left besides the running ones.
    return podsOf(ns, selector, {"--field-selector=status.phase=Running"});
  }
  static std::size_t count(const std::string& names) { return lines(names).size(); }

  // The deployment as read, ready to be created again.
  static json manifestOf(const std::string& ns, const std::string& name) {
    json deployment =
        sim_->request("GET", "/apis/apps/v1/namespaces/" + ns + "/deployments/" + name).bodyJson();
    // The server sets these fields itself, and the Kubernetes API refuses a create that carries a
    // resourceVersion. Erasing a key that is absent does nothing, so an object without
    // managedFields is fine too.
    for (const char* field : {"resourceVersion", "uid", "creationTimestamp", "generation", "managedFields"})
      deployment["metadata"].erase(field);
    deployment.erase("status");
    return deployment;
  }
  static void recreate(const json& deployment) {
    // The request path is built from the manifest itself, so the object must still carry
    // metadata.namespace; manifestOf leaves it in.
    const std::string ns = deployment["metadata"]["namespace"];
    const HttpResult created =
        sim_->request("POST", "/apis/apps/v1/namespaces/" + ns + "/deployments", deployment.dump());
    EXPECT_EQ(created.status, 201) << created.body << created.error;
  }
};

TEST_F(KubectlOnSamplePlatform, GetPodsAllNamespacesPrintsTheServersTable) {
  CommandResult result = kubectl({"get", "pods", "-A"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> rows = lines(result.out);
  // rows[0] is read next, which is undefined on an empty vector, so the test has to stop here.
  ASSERT_FALSE(rows.empty());
  // kubectl pads a column to its widest value plus three spaces. The 13 letters of "dravix-common"
  // make the first column 16 wide, hence seven spaces after the nine letters of "NAMESPACE" and
  // six after "team-alpha" below.
  EXPECT_TRUE(rows[0].starts_with("NAMESPACE       NAME ")) << rows[0];
  for (const char* column : {"READY", "STATUS", "RESTARTS", "AGE"})
    EXPECT_NE(rows[0].find(column), std::string::npos) << column;
  std::string all = result.out;
  for (const char* expected : {"dravix-common   dravix-common-mongodb-", "team-alpha      alpha-backup-agent",
                               "team-alpha      alpha-debug", "monitoring      node-exporter", "team-beta "})
    EXPECT_NE(all.find(expected), std::string::npos) << expected << " missing from\n" << all;
  // The header and nine pods.
  EXPECT_EQ(rows.size(), 10u) << all;
}

// kubectl auth whoami names the user of each kubeconfig, a read-only one
// included: every authenticated user may review itself.
TEST_F(KubectlOnSamplePlatform, AuthWhoamiNamesTheKubeconfigsUser) {
  const struct {
    std::filesystem::path kubeconfig;
    std::string user;
    // Braced strings become a JSON array, a single one included, so {"system:authenticated"} is an
    // array of one. Arrays compare in order, so the groups must come back in the order written
    // here.
    json groups;
  } cases[] = {{sim_->kubeconfig(), "admin", {"system:masters", "system:authenticated"}},
               {sim_->kubeconfigFor("reader"), "reader", {"system:authenticated"}}};
  for (const auto& c : cases) {
    const CommandResult result = sim_->kubectlWith(c.kubeconfig, {"auth", "whoami", "-o", "json"});
    ASSERT_EQ(result.exitCode, 0) << c.user << ": " << result.err;
    const json review = json::parse(result.out, nullptr, false);
    EXPECT_EQ(review.value("kind", ""), "SelfSubjectReview") << result.out;
    EXPECT_EQ(review["status"]["userInfo"]["username"], c.user) << result.out;
    EXPECT_EQ(review["status"]["userInfo"]["groups"], c.groups) << result.out;
  }
  const HttpResult stored = sim_->request("GET", "/apis/authentication.k8s.io/v1/selfsubjectreviews");
  EXPECT_EQ(stored.status, 405) << "a review is answered, never stored: " << stored.body;
}

TEST_F(KubectlOnSamplePlatform, ProjectNamespacesCarryThePlatformLabel) {
  CommandResult result = kubectl({"get", "namespaces", "-l", labelPrefix + "/type=project"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The comparison is in order, so it checks the sorting by name as well as the selection:
  // namespaces such as monitoring and dravix-common must not appear.
  EXPECT_EQ(firstColumn(result.out),
            std::vector<std::string>({"team-alpha", "team-beta", "team-delta", "team-gamma"}));
  EXPECT_NE(lines(result.out)[1].find("Active"), std::string::npos);
}

TEST_F(KubectlOnSamplePlatform, ClaimsAreBoundAndMinioIsAmongThem) {
  CommandResult result = kubectl({"get", "pvc", "-n", "team-alpha"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(firstColumn(result.out), std::vector<std::string>({"alpha-cache", "alpha-data", "minio"}));
  std::vector<std::string> rows = lines(result.out);
  // The spaces around the word make it match as a column of its own and not as part of a name.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i].find(" Bound "), std::string::npos) << rows[i];
  // jsonpath output has no header and no final newline, so the two fields and the space between
  // them can be compared exactly.
  CommandResult mongo = kubectl({"get", "pvc", "dravix-common-mongodb", "-n", "dravix-common", "-o",
                                 "jsonpath={.status.phase} {.spec.storageClassName}"});
  EXPECT_EQ(mongo.out, "Bound common-storageclass");
}

TEST_F(KubectlOnSamplePlatform, CompletedProjectsAreSelectedByTheirControllerLabel) {
  std::string resource = std::string("projects.") + vrk::settings::ProjectApiGroup;
  CommandResult all = kubectl({"get", resource, "-A", "-o", "name"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(lines(all.out).size(), 4u) << all.out;
  CommandResult completed =
      kubectl({"get", resource, "-A", "-l", labelPrefix + "/controller=completed", "-o", "name"});
  // -o name prints the singular resource name with its group, while the query above uses the
  // plural.
  std::string kind = std::string("project.") + vrk::settings::ProjectApiGroup;
  EXPECT_EQ(completed.out, kind + "/team-alpha\n" + kind + "/team-beta\n");
  // Without -A or -n kubectl asks for the namespace of its context. An empty list is no error for
  // it, so the exit code says just that the query was answered.
  CommandResult plain = kubectl({"get", resource});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
}

TEST_F(KubectlOnSamplePlatform, MongodbSecretHoldsTheRootPassword) {
  CommandResult result = kubectl({"get", "secret", "dravix-common-mongodb-secret", "-n", "dravix-common",
                                  "-o", "jsonpath={.data.mongodb-root-password}"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "ZHJypiq5UTHel2GshRt=");  // base64 of the scenario's password
}

TEST_F(KubectlOnSamplePlatform, ScalingMongodbToZeroRemovesItsPods) {
  // Without a pod to begin with, the wait for none below would prove nothing.
  ASSERT_NE(podsOf("dravix-common", "app=mongodb"), "");
  // Set up before the scaling, so that a failed ASSERT further down, which returns from the test
  // at once, still brings MongoDB back for the next case.
  const AtScopeEnd scaleBack([] {
    kubectl({"scale", "deployment", "dravix-common-mongodb", "-n", "dravix-common", "--replicas=1"});
    // One running pod and one pod in all: the second count keeps the step waiting while a pod of
    // another phase is still listed.
    EXPECT_TRUE(eventually("MongoDB runs again", [] {
      return count(runningPodsOf("dravix-common", "app=mongodb")) == 1 &&
             count(podsOf("dravix-common", "app=mongodb")) == 1;
    }));
  });
  CommandResult scaled =
      kubectl({"scale", "deployment", "dravix-common-mongodb", "-n", "dravix-common", "--replicas=0"});
  ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
  // The scale command returns once the replica count is written, and the pods end after that, so
  // their absence is polled for.
  EXPECT_TRUE(
      eventually("MongoDB's pods are gone", [&] { return podsOf("dravix-common", "app=mongodb").empty(); }));
  CommandResult deployment = kubectl({"get", "deployment", "dravix-common-mongodb", "-n", "dravix-common",
                                      "-o", "jsonpath={.spec.replicas}"});
  EXPECT_EQ(deployment.out, "0");
}

TEST_F(KubectlOnSamplePlatform, TransferPodMountsClaimsAtRelativePathsAndIsDeleted) {
  // The test deletes the pod itself when all goes well, so this second delete has to accept that
  // it is gone. It matters when an assertion ends the test early.
  const AtScopeEnd removePod([] {
    kubectl({"delete", "pod", "transfer", "-n", "team-beta", "--ignore-not-found"});
  });
  const std::string manifest = R"(
apiVersion: v1
kind: Pod
metadata:
  name: transfer
  namespace: team-beta
spec:
  restartPolicy: Never
  containers:
  - name: main
    image: nginx:1.25
    command: ["sleep", "100000"]
    volumeMounts:
    - {name: beta-files, mountPath: mnt/projects-pvc/team-beta/beta-files}
  volumes:
  - {name: beta-files, persistentVolumeClaim: {claimName: beta-files, readOnly: false}}
)";
  // "-f -" makes kubectl read the manifest from its standard input, which is the second argument
  // here.
  CommandResult created = kubectl({"create", "-f", "-"}, manifest);
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(created.out, "pod/transfer created\n");
  // Read through the API to see the mount path as stored: it has no leading slash and must come
  // back without one.
  json pod = sim_->request("GET", "/api/v1/namespaces/team-beta/pods/transfer").bodyJson();
  EXPECT_EQ(pod["spec"]["containers"][0]["volumeMounts"][0]["mountPath"],
            "mnt/projects-pvc/team-beta/beta-files");
  // The exec below needs a running container, so the test stops here if the pod never gets that
  // far.
  ASSERT_TRUE(eventually("the transfer pod runs", [&] {
    return kubectl({"get", "pod", "transfer", "-n", "team-beta", "-o", "jsonpath={.status.phase}"}).out ==
           "Running";
  }));

  // What follows "--" belongs to the command in the container, not to kubectl. The -A of ls lists
  // hidden entries but leaves out "." and "..", which is why .hidden-dir is expected and those two
  // are not.
  CommandResult listed = kubectl({"exec", "-n", "team-beta", "transfer", "-c", "main", "--", "ls", "-A",
                                  "mnt/projects-pvc/team-beta/beta-files"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, ".hidden-dir\ndocs\nlatest-doc\n");

  CommandResult deleted = kubectl({"delete", "pod", "transfer", "-n", "team-beta"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "pod \"transfer\" deleted\n");
  EXPECT_EQ(sim_->request("GET", "/api/v1/namespaces/team-beta/pods/transfer").status, 404)
      << "kubectl delete waits until the pod is gone";
}

TEST_F(KubectlOnSamplePlatform, DeletingTheAppDeploymentsLeavesTheOthers) {
  // Both manifests must be read before the delete. They are also declared before createAgain,
  // which holds references to them: locals are destroyed in reverse order, so they still exist
  // when its step runs.
  const json web = manifestOf("team-alpha", "alpha-web");
  const json worker = manifestOf("team-alpha", "alpha-worker");
  const AtScopeEnd createAgain([&] {
    recreate(web);
    recreate(worker);
    // alpha-web has one replica and alpha-worker two. The next case may start as soon as these
    // counts hold for the running pods and for all pods of each label.
    EXPECT_TRUE(eventually("the application pods run again", [] {
      return count(runningPodsOf("team-alpha", "app=alpha-web")) == 1 &&
             count(runningPodsOf("team-alpha", "app=alpha-worker")) == 2 &&
             count(podsOf("team-alpha", "app=alpha-web")) == 1 &&
             count(podsOf("team-alpha", "app=alpha-worker")) == 2;
    }));
  });
  CommandResult deleted = kubectl({"delete", "deployment", "-n", "team-alpha", "alpha-web", "alpha-worker"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_TRUE(eventually("the application pods are gone", [] {
    return podsOf("team-alpha", "app=alpha-web").empty() && podsOf("team-alpha", "app=alpha-worker").empty();
  }));
  CommandResult left = kubectl({"get", "deployments", "-n", "team-alpha", "-o", "name"});
  // The comparison is with the whole output, so it shows both that the gateway stayed and that no
  // other deployment is listed.
  EXPECT_EQ(left.out, "deployment.apps/alpha-gateway\n");
}

}  // namespace
}  // namespace vrk::test
