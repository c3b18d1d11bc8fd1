// Access control of kubesim through the real kubectl: service accounts and
// the tokens `kubectl create token` prints, RBAC roles and bindings made
// with kubectl, `kubectl auth can-i` (one question and --list) answering as
// the bound rules say, and the API server's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// Starts one simulated cluster for the whole suite from the YAML below, then asks it the same
// questions under different credentials and compares kubectl's output and exit codes. The suite's
// own helpers run kubectl as the service account vrk or as the user operator, while plain
// sim_->kubectl and sim_->request calls without a token act as admin. Admin changes accounts,
// roles and bindings, and the other identities show the effect. Because the cluster is shared, a
// test that adds objects also removes them, and several expectations rely on the scenario's state
// being back in place.
constexpr char accessScenario[] = R"(
settings:
  terminationDelayMs: 50
users:
  - {name: operator, access: rbac, token: operator-token, groups: [operators]}
  - {name: reader, access: read-only, token: reader-token}
namespaces:
  - name: team-a
  - name: team-b
serviceAccounts:
  - {namespace: team-a, name: vrk}
pods:
  - {namespace: team-a, name: transfer, spec: {containers: [{name: main, image: "busybox:latest"}]}}
objects:
  - apiVersion: rbac.authorization.k8s.io/v1
    kind: Role
    metadata: {namespace: team-a, name: runner}
    rules:
      - {apiGroups: [""], resources: [pods], verbs: [get, list]}
      - {apiGroups: [""], resources: [pods/exec], verbs: [create, get]}
      - {apiGroups: [coordination.k8s.io], resources: [leases], resourceNames: [vrk-run], verbs: [get, update, list]}
      - {apiGroups: [coordination.k8s.io], resources: [leases], verbs: [create]}
  - apiVersion: rbac.authorization.k8s.io/v1
    kind: RoleBinding
    metadata: {namespace: team-a, name: runner}
    roleRef: {apiGroup: rbac.authorization.k8s.io, kind: Role, name: runner}
    subjects: [{kind: ServiceAccount, name: vrk, namespace: team-a}]
  - apiVersion: rbac.authorization.k8s.io/v1
    kind: ClusterRole
    metadata: {name: namespace-reader}
    rules: [{apiGroups: [""], resources: [namespaces], verbs: [get, list]}]
  - apiVersion: rbac.authorization.k8s.io/v1
    kind: ClusterRoleBinding
    metadata: {name: operators}
    roleRef: {apiGroup: rbac.authorization.k8s.io, kind: ClusterRole, name: namespace-reader}
    subjects: [{kind: Group, name: operators}]
)";

// Kubernetes gives a service account a user name built from its namespace and name, here team-a
// and vrk from the scenario. Expected messages, the request log check and a User subject all
// compare against it, so it must change together with the scenario.
const std::string vrkUser = "system:serviceaccount:team-a:vrk";

// Lines with every run of blanks made one space: tables compare by their cells.
std::set<std::string> squeezedLines(const std::string& text) {
  // A set drops row order and repeated rows, so callers can test only that a row is present, not
  // where it stands or how often. A blank line is kept as an empty string.
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string squeezed;
    // Reading by words also drops leading blanks and empty cells. A row whose Resources cell is
    // empty, such as "   [/version]   []   [get]", becomes "[/version] [] [get]" and starts with
    // its second column.
    for (std::string word; words >> word;) squeezed += (squeezed.empty() ? "" : " ") + word;
    lines.insert(squeezed);
  }
  return lines;
}

class KubesimAccess : public KubesimSuite<accessScenario> {
 protected:
  // These static functions hide the base fixture's, so the base's work must be called for
  // explicitly. The cluster has to start first, because the kubeconfig is made by asking it for
  // the account's credentials.
  static void SetUpTestSuite() {
    startSuite();
    // One kubeconfig serves the whole suite. If the cluster did not start, the pointer stays null.
    if (sim_) vrkConfig_ = new std::filesystem::path(sim_->serviceAccountKubeconfig("team-a", "vrk"));
  }
  static void TearDownTestSuite() {
    // Deleting null is harmless, so this also holds when setup made no config. The reset keeps a
    // stale pointer from outliving the suite.
    delete vrkConfig_;
    vrkConfig_ = nullptr;
    KubesimSuite::TearDownTestSuite();
  }
  // Runs kubectl with the service account's kubeconfig and hands input on to it. It dereferences
  // the stored path, so it may be called only after setup has made one.
  static CommandResult asVrk(const std::vector<std::string>& args, const std::string& input = "") {
    return sim_->kubectlWith(*vrkConfig_, args, input);
  }
  // The operator is a scenario user with a fixed token, so its kubeconfig is looked up by name at
  // each call instead of being kept by the fixture.
  static CommandResult asOperator(const std::vector<std::string>& args) {
    return sim_->kubectlWith(sim_->kubeconfigFor("operator"), args);
  }

  // Owned by the fixture: allocated in SetUpTestSuite and freed in TearDownTestSuite. It is static
  // because those functions and the helpers are.
  static inline std::filesystem::path* vrkConfig_ = nullptr;
};

TEST_F(KubesimAccess, AServiceAccountsTokenActsAsTheAccountWithinItsBindings) {
  CommandResult pods = asVrk({"get", "pods", "-n", "team-a", "-o", "name"});
  ASSERT_EQ(pods.exitCode, 0) << pods.err;
  EXPECT_EQ(pods.out, "pod/transfer\n");
  // Each pair holds the arguments and the message after kubectl's prefix. The cases are a
  // namespace without a binding, a verb not granted, a resource not granted and a cluster-scoped
  // resource. A get without a name reaches the server as a list, hence "cannot list", while the
  // delete names its object and so the message does too.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"get", "pods", "-n", "team-b"},
       R"(pods is forbidden: User "system:serviceaccount:team-a:vrk" cannot list resource "pods" in API group "" in the namespace "team-b")"},
      {{"delete", "pod", "transfer", "-n", "team-a"},
       R"(pods "transfer" is forbidden: User "system:serviceaccount:team-a:vrk" cannot delete resource "pods" in API group "" in the namespace "team-a")"},
      {{"get", "secrets", "-n", "team-a"},
       R"(secrets is forbidden: User "system:serviceaccount:team-a:vrk" cannot list resource "secrets" in API group "" in the namespace "team-a")"},
      {{"get", "namespaces"},
       R"(namespaces is forbidden: User "system:serviceaccount:team-a:vrk" cannot list resource "namespaces" in API group "" at the cluster scope)"},
  };
  for (const auto& [args, message] : refused) {
    CommandResult result = asVrk(args);
    EXPECT_EQ(result.exitCode, 1) << args[0];
    // The whole of stderr is compared, so an extra warning from kubectl would fail the test as
    // well.
    EXPECT_EQ(result.err, "Error from server (Forbidden): " + message + "\n");
  }
  // A list that selects one name by its field selector asks for that object.
  CommandResult named = asVrk({"get", "leases", "-n", "team-a", "--field-selector=metadata.name=vrk-run"});
  // The scenario has no lease, and kubectl exits with 0 on an empty list, so the exit code alone
  // shows that the request was allowed. The rule limited to vrk-run applies because the selector
  // supplies that name.
  EXPECT_EQ(named.exitCode, 0) << named.err;
  CommandResult other = asVrk({"get", "leases", "-n", "team-a", "--field-selector=metadata.name=other"});
  // The same verb and resource with another name falls outside resourceNames. The message quotes
  // "other", which shows that the name was taken from the selector.
  EXPECT_EQ(other.err,
            "Error from server (Forbidden): leases.coordination.k8s.io \"other\" is forbidden: User \"" +
                vrkUser +
                "\" cannot list resource \"leases\" in API group \"coordination.k8s.io\" in the namespace "
                "\"team-a\"\n");
  // The requests made above are enough to put the account into the log. The entries are read as
  // const json, where looking up an absent key is not allowed, so each entry needs a user field.
  bool logged = false;
  for (const json& line : sim_->requests()) logged = logged || line["user"] == vrkUser;
  EXPECT_TRUE(logged) << "the request log names the service account";
}

// A token belongs to one particular account object, not to its name. The test takes a token,
// replaces the account by another of the same name, and expects the old token to fail and a new
// one to work.
TEST_F(KubesimAccess, TheTokenOfADeletedAccountNoLongerAuthenticates) {
  ASSERT_EQ(sim_->kubectl({"create", "serviceaccount", "short-lived", "-n", "team-b"}).exitCode, 0);
  // The kubeconfig must be made before the deletion, as it has to carry the first account's token.
  const std::filesystem::path config = sim_->serviceAccountKubeconfig("team-b", "short-lived");
  CommandResult bound = sim_->kubectlWith(config, {"auth", "can-i", "create", "selfsubjectaccessreviews"});
  // The account has no binding, yet it may ask about its own rights. A yes therefore shows that
  // the token authenticates, so the later refusal comes from the deletion.
  EXPECT_EQ(bound.out, "yes\n") << bound.err;
  ASSERT_EQ(sim_->kubectl({"delete", "serviceaccount", "short-lived", "-n", "team-b"}).exitCode, 0);
  ASSERT_EQ(sim_->kubectl({"create", "serviceaccount", "short-lived", "-n", "team-b"}).exitCode, 0)
      << "a new account of the same name is another account";
  CommandResult refused = sim_->kubectlWith(config, {"get", "pods", "-n", "team-b"});
  EXPECT_EQ(refused.exitCode, 1);
  // This is a failure to authenticate, not a Forbidden answer: the server no longer accepts the
  // token as any user.
  EXPECT_EQ(refused.err, "error: You must be logged in to the server (Unauthorized)\n");
  // A fresh token for the recreated account is accepted, and /version needs no binding, so status
  // 200 rests on authentication alone.
  EXPECT_EQ(sim_->request("GET", "/version", "", sim_->createToken("team-b", "short-lived")).status, 200);
  // Removed again because another test expects team-b to hold no account but default.
  EXPECT_EQ(sim_->kubectl({"delete", "serviceaccount", "short-lived", "-n", "team-b"}).exitCode, 0);
}

TEST_F(KubesimAccess, CreateTokenRefusesWhatTheApiServerRefuses) {
  // Five minutes are sent as 300 seconds, below the minimum of 600, so the refusal names the value
  // in seconds.
  CommandResult brief = sim_->kubectl({"create", "token", "vrk", "-n", "team-a", "--duration=5m"});
  EXPECT_EQ(brief.exitCode, 1);
  EXPECT_EQ(brief.err,
            "error: failed to create token: TokenRequest.authentication.k8s.io \"vrk\" is invalid: "
            "spec.expirationSeconds: Invalid value: 300: may not specify a duration less than 10 minutes\n");
  CommandResult missing = sim_->kubectl({"create", "token", "nope", "-n", "team-a"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "error: failed to create token: serviceaccounts \"nope\" not found\n");
  CommandResult defaults = sim_->kubectl({"get", "serviceaccounts", "-n", "team-b", "-o", "name"});
  // The scenario declares no account in team-b, so default must come from the cluster itself. The
  // comparison is exact, and an account left behind by another test would break it.
  EXPECT_EQ(defaults.out, "serviceaccount/default\n") << "every namespace has its default account";
}

// One question for `kubectl auth can-i`, given as the arguments after it. It needs at least two
// entries, since the failure texts print the first two.
struct CanICase {
  std::vector<std::string> question;
  bool allowed;
};

TEST_F(KubesimAccess, CanIAnswersAsTheBoundRulesSay) {
  // The lease cases turn on resourceNames: vrk-run may be updated, other-run may not, and a list
  // without a name is refused, while create has a rule of its own without names. A subresource
  // needs its own rule, so pods/exec is allowed and pods/log is not, although get on pods is. The
  // self reviews and the discovery paths are allowed without any rule in the scenario.
  const CanICase cases[] = {
      {{"get", "pods", "-n", "team-a"}, true},
      {{"list", "pods", "-n", "team-a"}, true},
      {{"delete", "pods", "-n", "team-a"}, false},
      {{"list", "pods", "-n", "team-b"}, false},
      {{"create", "pods", "--subresource=exec", "-n", "team-a"}, true},
      {{"get", "pods", "--subresource=exec", "-n", "team-a"}, true},
      {{"get", "pods", "--subresource=log", "-n", "team-a"}, false},
      {{"update", "leases.coordination.k8s.io/vrk-run", "-n", "team-a"}, true},
      {{"update", "leases/other-run", "-n", "team-a"}, false},
      {{"list", "leases", "-n", "team-a"}, false},
      {{"create", "leases", "-n", "team-a"}, true},
      {{"create", "selfsubjectaccessreviews.authorization.k8s.io"}, true},
      {{"create", "selfsubjectrulesreviews.authorization.k8s.io"}, true},
      {{"get", "/version"}, true},
      {{"get", "/apis/apps/v1"}, true},
      {{"get", "/metrics"}, false},
  };
  for (const CanICase& c : cases) {
    std::vector<std::string> args = {"auth", "can-i"};
    args.insert(args.end(), c.question.begin(), c.question.end());
    CommandResult answer = asVrk(args);
    // Only stdout is compared; stderr goes into the failure text. A no is also reported by exit
    // code 1, so that code alone does not mean that kubectl failed.
    EXPECT_EQ(answer.out, c.allowed ? "yes\n" : "no\n")
        << c.question[0] << " " << c.question[1] << answer.err;
    EXPECT_EQ(answer.exitCode, c.allowed ? 0 : 1) << c.question[0] << " " << c.question[1];
  }
}

TEST_F(KubesimAccess, CanIListShowsTheRulesOfTheNamespaceAndTheClusterWideOnes) {
  CommandResult teamA = asVrk({"auth", "can-i", "--list", "-n", "team-a"});
  ASSERT_EQ(teamA.exitCode, 0) << teamA.err;
  std::set<std::string> rows = squeezedLines(teamA.out);
  // Checks that these rows are present and lets others stand beside them. The two lease rules must
  // stay separate rows, since merging them would lose which verbs are tied to vrk-run.
  for (const char* row :
       {"Resources Non-Resource URLs Resource Names Verbs", "pods [] [] [get list]",
        "pods/exec [] [] [create get]", "leases.coordination.k8s.io [] [vrk-run] [get update list]",
        "leases.coordination.k8s.io [] [] [create]",
        "selfsubjectaccessreviews.authorization.k8s.io [] [] [create]", "[/version] [] [get]",
        "[/apis/*] [] [get]"})
    EXPECT_TRUE(rows.contains(row)) << row << " missing from\n" << teamA.out;
  CommandResult teamB = asVrk({"auth", "can-i", "--list", "-n", "team-b"});
  ASSERT_EQ(teamB.exitCode, 0) << teamB.err;
  // The account's role is bound in team-a only, so nothing about pods may show here. The search is
  // for a substring and would catch pods/exec too. The self review below must still show, which
  // proves the list is not simply empty.
  EXPECT_EQ(teamB.out.find("pods"), std::string::npos) << teamB.out;
  EXPECT_NE(teamB.out.find("selfsubjectrulesreviews.authorization.k8s.io"), std::string::npos) << teamB.out;
}

TEST_F(KubesimAccess, ScenarioUsersAreGovernedByTheirAccess) {
  // No binding names the operator itself. Its right to read namespaces comes from the group
  // operators, which the ClusterRoleBinding ties to namespace-reader.
  CommandResult namespaces = asOperator({"get", "namespaces", "-o", "name"});
  EXPECT_EQ(namespaces.exitCode, 0) << namespaces.err;
  EXPECT_EQ(asOperator({"get", "namespace", "team-a", "-o", "name"}).out, "namespace/team-a\n");
  CommandResult pods = asOperator({"get", "pods", "-n", "team-a"});
  EXPECT_EQ(
      pods.err,
      "Error from server (Forbidden): pods is forbidden: User \"operator\" cannot list resource \"pods\" in "
      "API group \"\" in the namespace \"team-a\"\n");
  // A namespace is asked for in its own name, as the API server does.
  CommandResult removal = asOperator({"delete", "namespace", "team-b"});
  // The refusal ends in the namespace "team-b", whereas a list of namespaces is refused at the
  // cluster scope. It also leaves team-b in place for the other tests.
  EXPECT_EQ(
      removal.err,
      "Error from server (Forbidden): namespaces \"team-b\" is forbidden: User \"operator\" cannot delete "
      "resource \"namespaces\" in API group \"\" in the namespace \"team-b\"\n");
  EXPECT_EQ(asOperator({"auth", "can-i", "list", "namespaces", "-A"}).out, "yes\n");

  const std::filesystem::path reader = sim_->kubeconfigFor("reader");
  // Read-only access is not given by RBAC objects in the scenario: it covers reading even secrets,
  // but no deletion.
  EXPECT_EQ(sim_->kubectlWith(reader, {"auth", "can-i", "get", "secrets", "-n", "team-a"}).out, "yes\n");
  EXPECT_EQ(sim_->kubectlWith(reader, {"auth", "can-i", "delete", "pods", "-n", "team-a"}).out, "no\n");
  EXPECT_EQ(sim_->kubectl({"auth", "can-i", "delete", "namespaces", "-A"}).out, "yes\n") << "admin";
}

TEST_F(KubesimAccess, PathsOutsideDiscoveryAreRefusedToRbacUsers) {
  const std::string token = sim_->createToken("team-a", "vrk");
  EXPECT_EQ(sim_->request("GET", "/apis", "", token).status, 200);
  EXPECT_EQ(sim_->request("GET", "/openapi/v3", "", token).status, 200);
  HttpResult metrics = sim_->request("GET", "/metrics", "", token);
  // Admin gets 404 for the same path below, so permission is checked before the path is looked up,
  // and a user without the right gets 403 instead.
  EXPECT_EQ(metrics.status, 403);
  EXPECT_EQ(metrics.bodyJson()["message"],
            "forbidden: User \"system:serviceaccount:team-a:vrk\" cannot get path \"/metrics\"");
  EXPECT_EQ(sim_->request("GET", "/metrics").status, 404) << "admin";
}

TEST_F(KubesimAccess, RolesAndBindingsMadeWithKubectlTakeEffect) {
  // Gives vrk rights it lacks in the scenario: reading leases in team-b through a role, and a
  // cluster role for secrets that has no effect until it is bound below.
  const std::vector<std::vector<std::string>> steps = {
      {"create", "role", "lease-reader", "-n", "team-b", "--verb=get,list", "--resource=leases"},
      {"create", "rolebinding", "lease-reader", "-n", "team-b", "--role=lease-reader",
       "--serviceaccount=team-a:vrk"},
      {"create", "clusterrole", "secret-reader", "--verb=get", "--resource=secrets"},
  };
  for (const auto& step : steps) {
    CommandResult made = sim_->kubectl(step);
    EXPECT_EQ(made.exitCode, 0) << step[1] << ": " << made.err;
  }
  // kubectl create clusterrolebinding sends protobuf, which kubesim does not read.
  const json clusterBinding = {
      {"apiVersion", "rbac.authorization.k8s.io/v1"},
      {"kind", "ClusterRoleBinding"},
      {"metadata", {{"name", "secret-reader"}}},
      {"roleRef",
       {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "secret-reader"}}},
      {"subjects", {{{"kind", "User"}, {"name", vrkUser}}}}};
  CommandResult bound = sim_->kubectl({"create", "-f", "-"}, clusterBinding.dump());
  EXPECT_EQ(bound.exitCode, 0) << bound.err;
  EXPECT_EQ(asVrk({"auth", "can-i", "list", "leases", "-n", "team-b"}).out, "yes\n");
  // The cluster-wide binding reaches team-b without a binding there, and carries only get, so list
  // on secrets stays refused.
  EXPECT_EQ(asVrk({"auth", "can-i", "get", "secrets", "-n", "team-b"}).out, "yes\n");
  EXPECT_EQ(asVrk({"auth", "can-i", "list", "secrets", "-n", "team-b"}).out, "no\n");
  CommandResult listed = sim_->kubectl({"get", "roles,rolebindings", "-n", "team-b", "-o", "wide"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // NAME ROLE AGE USERS GROUPS SERVICEACCOUNTS, the age left out.
  bool shown = std::ranges::any_of(squeezedLines(listed.out), [](const std::string& row) {
    // USERS and GROUPS are empty and vanish when squeezed, so a row reads like
    // "rolebinding.rbac.authorization.k8s.io/lease-reader Role/lease-reader 3s team-a/vrk".
    // Testing the start and the end skips the changing age.
    return row.starts_with("rolebinding.rbac.authorization.k8s.io/lease-reader Role/lease-reader ") &&
           row.ends_with(" team-a/vrk");
  });
  EXPECT_TRUE(shown) << listed.out;

  // A binding to a role that does not exist grants nothing, and says so.
  ASSERT_EQ(sim_->kubectl({"delete", "role", "lease-reader", "-n", "team-b"}).exitCode, 0);
  CommandResult dangling = asVrk({"get", "leases", "-n", "team-b"});
  EXPECT_EQ(dangling.err,
            "Error from server (Forbidden): leases.coordination.k8s.io is forbidden: User \"" + vrkUser +
                "\" cannot list resource \"leases\" in API group \"coordination.k8s.io\" in the namespace "
                "\"team-b\": RBAC: role.rbac.authorization.k8s.io \"lease-reader\" not found\n");
  // The first list spells out its type so that the element type can be deduced; the other braces
  // convert to it. Removing these objects brings vrk back to its scenario rights.
  for (const std::vector<std::string>& removal :
       {std::vector<std::string>{"delete", "rolebinding", "lease-reader", "-n", "team-b"},
        {"delete", "clusterrolebinding", "secret-reader"},
        {"delete", "clusterrole", "secret-reader"}})
    EXPECT_EQ(sim_->kubectl(removal).exitCode, 0) << removal[1];
  // The same token loses the right once the binding is gone, so rights are not fixed when a token
  // is issued.
  EXPECT_EQ(asVrk({"auth", "can-i", "get", "secrets", "-n", "team-b"}).out, "no\n");
}

TEST_F(KubesimAccess, ManifestsOfAccountsRolesAndBindingsApply) {
  const std::string manifests = R"(
apiVersion: v1
kind: ServiceAccount
metadata: {name: backup, namespace: team-b}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: Role
metadata: {name: backup, namespace: team-b}
rules:
  - {apiGroups: [apps], resources: [deployments, deployments/scale], verbs: [get, patch]}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: RoleBinding
metadata: {name: backup, namespace: team-b}
roleRef: {apiGroup: rbac.authorization.k8s.io, kind: Role, name: backup}
subjects: [{kind: ServiceAccount, name: backup, namespace: team-b}]
)";
  CommandResult applied = sim_->kubectl({"apply", "-f", "-"}, manifests);
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  // One line for each document, in the order of the manifest.
  EXPECT_EQ(applied.out,
            "serviceaccount/backup created\nrole.rbac.authorization.k8s.io/backup created\n"
            "rolebinding.rbac.authorization.k8s.io/backup created\n");
  // The account exists only after the apply, so its kubeconfig cannot be made earlier.
  const std::filesystem::path backup = sim_->serviceAccountKubeconfig("team-b", "backup");
  // Allowed because the rule lists deployments/scale itself; deployments alone would not cover the
  // subresource.
  EXPECT_EQ(sim_->kubectlWith(
                    backup, {"auth", "can-i", "patch", "deployments", "--subresource=scale", "-n", "team-b"})
                .out,
            "yes\n");
  // Asking for several types makes kubectl put the type before each name, which the searches below
  // rely on. The short name sa must resolve through discovery.
  CommandResult listed = sim_->kubectl({"get", "roles,leases,sa", "-n", "team-b"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("role.rbac.authorization.k8s.io/backup"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("serviceaccount/backup"), std::string::npos) << listed.out;
  CommandResult removed = sim_->kubectl({"delete", "-f", "-"}, manifests);
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
}

}  // namespace
}  // namespace vrk::test
