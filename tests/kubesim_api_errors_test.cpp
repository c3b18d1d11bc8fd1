// How kubesim refuses requests: status codes, Status bodies with the real API
// server's messages, authentication and read-only users, checked on the wire
// and through the messages the real kubectl prints from them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// The tests refer to these objects by name: "team-a", its pod "transfer", the deployment "web" and
// the token "reader-token". Renaming one here means changing paths, bodies and expected messages
// below. The array lives at namespace scope because it serves as a template argument, which needs
// an object with static storage.
constexpr char scenario[] = R"(
settings:
  terminationDelayMs: 50
users:
  - name: reader
    token: reader-token
    access: read-only
namespaces:
  - name: team-a
pods:
  - namespace: team-a
    name: transfer
    spec:
      containers: [{name: main, image: "busybox:latest"}]
deployments:
  - namespace: team-a
    name: web
    replicas: 1
    template:
      metadata: {labels: {app: web}}
      spec:
        containers: [{name: web, image: "nginx:1.25"}]
)";

class KubesimApiErrors : public KubesimSuite<scenario> {};

// It has the same name as the scenario's pod and no namespace, so the URL decides the outcome:
// posted to "team-a" it collides with "transfer" (409), posted to "nope" it meets the missing
// namespace (404).
const std::string podJson = R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"transfer"},
  "spec":{"containers":[{"name":"main","image":"busybox:latest"}]}})";

// One refused request and the Status expected back. The token goes to request() unchanged,
// "<admin>" included, and an empty one means the request carries no credentials.
struct ErrorCase {
  const char* what;
  const char* method;
  const char* path;
  std::string body;
  std::string token;  // "<admin>" for the admin user
  long code;
  const char* reason;
  const char* message;
};

// Each row expects a refusal, so no row should change the scenario, and later rows can still count
// on "transfer" and "web" being there.
TEST_F(KubesimApiErrors, FailuresAnswerStatusBodiesWithTheApiServersTexts) {
  // The message wording varies with the target. Core resources appear bare ("pods") while others
  // carry their group ("deployments.apps"). A refused create names no object, a refused namespace
  // delete says "at the cluster scope", and a subresource shows up only in the resource part
  // ("deployments/scale"). HTTP methods map to API verbs: PUT is "update", and the POST to exec is
  // "create". In the selector row, a%3Db%3Dc decodes to a=b=c. The /version row shows that a bad
  // token is refused even on a path that anonymous clients may read.
  const ErrorCase cases[] = {
      {"missing pod", "GET", "/api/v1/namespaces/team-a/pods/nope", "", "<admin>", 404, "NotFound",
       R"(pods "nope" not found)"},
      {"missing deployment", "GET", "/apis/apps/v1/namespaces/team-a/deployments/nope", "", "<admin>", 404,
       "NotFound", R"(deployments.apps "nope" not found)"},
      {"scale of a missing deployment", "GET", "/apis/apps/v1/namespaces/team-a/deployments/nope/scale", "",
       "<admin>", 404, "NotFound", R"(deployments.apps "nope" not found)"},
      {"missing namespace", "GET", "/api/v1/namespaces/nope", "", "<admin>", 404, "NotFound",
       R"(namespaces "nope" not found)"},
      {"delete of a missing pod", "DELETE", "/api/v1/namespaces/team-a/pods/nope", "", "<admin>", 404,
       "NotFound", R"(pods "nope" not found)"},
      {"create in a missing namespace", "POST", "/api/v1/namespaces/nope/pods", podJson, "<admin>", 404,
       "NotFound", R"(namespaces "nope" not found)"},
      {"create of an existing pod", "POST", "/api/v1/namespaces/team-a/pods", podJson, "<admin>", 409,
       "AlreadyExists", R"(pods "transfer" already exists)"},
      {"pod without containers", "POST", "/api/v1/namespaces/team-a/pods",
       R"({"metadata":{"name":"empty"},"spec":{}})", "<admin>", 422, "Invalid",
       R"(Pod "empty" is invalid: spec.containers: Required value)"},
      {"claim without size", "POST", "/api/v1/namespaces/team-a/persistentvolumeclaims",
       R"({"metadata":{"name":"data"},"spec":{"accessModes":["ReadWriteOnce"]}})", "<admin>", 422, "Invalid",
       R"(PersistentVolumeClaim "data" is invalid: spec.resources[storage]: Required value)"},
      {"malformed label selector", "GET", "/api/v1/namespaces/team-a/pods?labelSelector=a%3Db%3Dc", "",
       "<admin>", 400, "BadRequest", "unable to parse requirement: found 'a=b=c', expected: ','"},
      {"stale scale update", "PUT", "/apis/apps/v1/namespaces/team-a/deployments/web/scale",
       R"({"kind":"Scale","apiVersion":"autoscaling/v1","metadata":{"name":"web","resourceVersion":"1"},
           "spec":{"replicas":3}})",
       "<admin>", 409, "Conflict",
       R"(Operation cannot be fulfilled on deployments.apps "web": the object has been modified; please apply your changes to the latest version and try again)"},
      {"no credentials", "GET", "/api/v1/namespaces/team-a/pods", "", "", 401, "Unauthorized",
       "Unauthorized"},
      {"unknown token", "GET", "/api/v1/namespaces/team-a/pods", "", "not-a-token", 401, "Unauthorized",
       "Unauthorized"},
      {"unknown token on a public path", "GET", "/version", "", "not-a-token", 401, "Unauthorized",
       "Unauthorized"},
      {"reader deletes a pod", "DELETE", "/api/v1/namespaces/team-a/pods/transfer", "", "reader-token", 403,
       "Forbidden",
       R"(pods "transfer" is forbidden: User "reader" cannot delete resource "pods" in API group "" in the namespace "team-a")"},
      {"reader creates a pod", "POST", "/api/v1/namespaces/team-a/pods", podJson, "reader-token", 403,
       "Forbidden",
       R"(pods is forbidden: User "reader" cannot create resource "pods" in API group "" in the namespace "team-a")"},
      {"reader deletes a namespace", "DELETE", "/api/v1/namespaces/team-a", "", "reader-token", 403,
       "Forbidden",
       R"(namespaces "team-a" is forbidden: User "reader" cannot delete resource "namespaces" in API group "" at the cluster scope)"},
      {"reader scales", "PUT", "/apis/apps/v1/namespaces/team-a/deployments/web/scale",
       R"({"spec":{"replicas":0}})", "reader-token", 403, "Forbidden",
       R"(deployments.apps "web" is forbidden: User "reader" cannot update resource "deployments/scale" in API group "apps" in the namespace "team-a")"},
      {"reader execs", "POST", "/api/v1/namespaces/team-a/pods/transfer/exec?command=ls", "", "reader-token",
       403, "Forbidden",
       R"(pods "transfer" is forbidden: User "reader" cannot create resource "pods/exec" in API group "" in the namespace "team-a")"},
      {"reader uses the admin endpoint", "POST", "/admin/faults", R"({"path":"/x","status":500})",
       "reader-token", 403, "Forbidden", R"(faults is forbidden: User "reader" cannot use the admin API)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult answer = sim_->request(c.method, c.path, c.body, c.token);
    // A wrong status ends the whole test, not just this row, because the body checks below only
    // make sense for the expected refusal. The rows after it are then not run.
    ASSERT_EQ(answer.status, c.code) << answer.body << answer.error;
    EXPECT_EQ(answer.contentType, "application/json");
    json status = answer.bodyJson();
    EXPECT_EQ(status["kind"], "Status");
    EXPECT_EQ(status["apiVersion"], "v1");
    // The metadata must be present as an empty object. A missing key would read as null here and
    // fail the comparison.
    EXPECT_EQ(status["metadata"], json::object());
    EXPECT_EQ(status["status"], "Failure");
    EXPECT_EQ(status["reason"], c.reason);
    EXPECT_EQ(status["message"], c.message);
    EXPECT_EQ(status["code"], c.code);
  }
}

// Regression: a field of the wrong JSON type threw inside the request and
// took the whole server down.
TEST_F(KubesimApiErrors, FieldsOfTheWrongTypeAreBadRequests) {
  // Each body is valid JSON with a wrongly typed field: a number for kind, an array for labels
  // together with a string for containers, and a number for name.
  const std::pair<const char*, std::string> bodies[] = {
      {"POST", R"({"kind":5,"metadata":{"name":"typed"}})"},
      {"POST", R"({"metadata":{"name":"typed","labels":[]},"spec":{"containers":"none"}})"},
      {"PUT", R"({"metadata":{"name":7}})"},
  };
  for (const auto& [method, body] : bodies) {
    // The method is a C string, so it is wrapped in std::string to compare text rather than
    // pointers. PUT needs the path of an existing pod, while POST goes to the collection.
    std::string path = std::string(method) == "PUT" ? "/api/v1/namespaces/team-a/pods/transfer"
                                                    : "/api/v1/namespaces/team-a/pods";
    HttpResult answer = sim_->request(method, path, body);
    EXPECT_EQ(answer.status, 400) << body << ": " << answer.body << answer.error;
    EXPECT_EQ(answer.bodyJson()["reason"], "BadRequest") << body;
  }
  EXPECT_EQ(sim_->request("GET", "/api/v1/namespaces/team-a/pods/transfer").status, 200)
      << "the server lives on";
}

// The details are compared as whole objects, so an extra key fails as surely as a missing one.
// "kind" holds the plural resource name, and "group" is left out for the core group, as the pod
// case shows.
TEST_F(KubesimApiErrors, NotFoundDetailsNameTheObjectAndItsResource) {
  json status = sim_->request("GET", "/apis/apps/v1/namespaces/team-a/deployments/nope").bodyJson();
  EXPECT_EQ(status["details"], json({{"name", "nope"}, {"group", "apps"}, {"kind", "deployments"}}));
  status = sim_->request("GET", "/api/v1/namespaces/team-a/pods/nope").bodyJson();
  EXPECT_EQ(status["details"], json({{"name", "nope"}, {"kind", "pods"}}));
}

// The paths cover a single object, lists across namespaces, a cluster-scoped list and the scale
// subresource, which the same user may read here but not update.
TEST_F(KubesimApiErrors, ReaderMayReadEverything) {
  for (const char* path :
       {"/api/v1/namespaces/team-a/pods/transfer", "/api/v1/pods", "/apis/apps/v1/deployments",
        "/apis/apps/v1/namespaces/team-a/deployments/web/scale", "/api/v1/namespaces"}) {
    EXPECT_EQ(sim_->request("GET", path, "", "reader-token").status, 200) << path;
  }
}

// The empty token has to be passed explicitly: leaving the argument out makes request() use its
// default credentials, which other tests rely on for access.
TEST_F(KubesimApiErrors, AnonymousClientsMayOnlyReadTheVersionAndHealth) {
  for (const char* path : {"/version", "/healthz", "/readyz", "/livez"})
    EXPECT_EQ(sim_->request("GET", path, "", "").status, 200) << path;
  // Discovery paths need a login, so they answer 401 here instead of their content.
  for (const char* path : {"/api", "/apis", "/api/v1", "/openapi/v3"})
    EXPECT_EQ(sim_->request("GET", path, "", "").status, 401) << path;
}

TEST_F(KubesimApiErrors, UnservedPathsAnswerNotFound) {
  // Each path fails for its own reason, such as an unknown group, an unknown version, pods asked
  // for under "apps", or a named pod without its namespace. The generic message sets these apart
  // from a served resource whose object is missing, which answers with text like: pods "nope" not
  // found.
  for (const char* path :
       {"/apis/unknown.group/v1/things", "/api/v2/pods", "/apis/apps/v1/namespaces/team-a/pods",
        "/api/v1/pods/transfer", "/api/v1/namespaces/team-a/pods/transfer/portforward", "/nothing/here"}) {
    HttpResult answer = sim_->request("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.bodyJson()["message"], "the server could not find the requested resource") << path;
  }
}

// The arguments leave out the program name and the kubeconfig. The expected stderr is compared in
// full, including its final newline.
struct KubectlCase {
  const char* what;
  std::vector<std::string> args;
  bool asReader;
  const char* stderrText;
};

// kubectl scales with a patch, so the reader's refusal says "cannot patch" here, where the raw PUT
// in the table above gives "cannot update".
TEST_F(KubesimApiErrors, KubectlPrintsTheServersMessages) {
  const KubectlCase cases[] = {
      {"missing pod",
       {"get", "pod", "nope", "-n", "team-a"},
       false,
       "Error from server (NotFound): pods \"nope\" not found\n"},
      {"existing pod",
       {"create", "-f", "-"},
       false,
       "Error from server (AlreadyExists): error when creating \"STDIN\": pods \"transfer\" already "
       "exists\n"},
      {"reader deletes",
       {"delete", "pod", "transfer", "-n", "team-a"},
       true,
       "Error from server (Forbidden): pods \"transfer\" is forbidden: User \"reader\" cannot delete "
       "resource "
       "\"pods\" in API group \"\" in the namespace \"team-a\"\n"},
      {"reader scales",
       {"scale", "deployment", "web", "-n", "team-a", "--replicas=0"},
       true,
       "Error from server (Forbidden): deployments.apps \"web\" is forbidden: User \"reader\" cannot patch "
       "resource \"deployments/scale\" in API group \"apps\" in the namespace \"team-a\"\n"},
  };
  // The namespace is written into the manifest because the create case passes no -n flag. Without
  // it the pod would go to kubectl's default namespace and miss the collision with "transfer".
  std::string manifest =
      R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"transfer","namespace":"team-a"},
    "spec":{"containers":[{"name":"main","image":"busybox:latest"}]}})";
  for (const KubectlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The manifest is handed over in every case, but only the one with "-f -" asks kubectl to read
    // standard input.
    CommandResult result = c.asReader ? sim_->kubectlWith(sim_->kubeconfigFor("reader"), c.args, manifest)
                                      : sim_->kubectl(c.args, manifest);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.stderrText);
  }
}

TEST_F(KubesimApiErrors, KubectlWithAWrongTokenMustLogIn) {
  // Only the path of this file matters: its empty content is overwritten below with the altered
  // kubeconfig.
  ScenarioFile wrongToken("");
  std::ifstream in(sim_->kubeconfig());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find(sim_->token());
  // Without this stop, a token that is not in the file would make replace() throw on the npos
  // position.
  ASSERT_NE(at, std::string::npos);
  // Only the token changes, so the copy still points at the same server as the good kubeconfig.
  text.replace(at, sim_->token().size(), "wrong-token");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before kubectl reads it.
  std::ofstream(wrongToken.path()) << text;
  // With discovery cached by an earlier good call, the 401 comes from the
  // request itself and kubectl prints the Status message.
  ASSERT_EQ(sim_->kubectl({"get", "pods", "-n", "team-a"}).exitCode, 0);
  CommandResult result = sim_->kubectlWith(wrongToken.path(), {"get", "pods", "-n", "team-a"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: You must be logged in to the server (Unauthorized)\n");
}

}  // namespace
}  // namespace vrk::test
