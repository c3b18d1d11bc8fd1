// RBAC as kubesim evaluates it: which rules of which bound roles cover a
// request (verbs, API groups, resources and subresources, resource names,
// namespaces, paths), for users, groups and service accounts; and the
// service-account tokens that name who asks.
#include <gtest/gtest.h>

#include "kubesim/rbac.h"
#include "kubesim/resource_types.h"
#include "kubesim/service_account_tokens.h"
#include "kubesim/store.h"
#include "kubesim/users.h"

namespace kubesim {
namespace {

using nlohmann::json;

// Makes both Roles and ClusterRoles. The object does not say which it is: that follows from the
// type it is stored under in add. An empty ns leaves metadata.namespace out, as cluster-scoped
// objects have none.
json role(const std::string& ns, const std::string& name, json rules) {
  json metadata = {{"name", name}};
  if (!ns.empty()) metadata["namespace"] = ns;
  return {{"metadata", metadata}, {"rules", std::move(rules)}};
}

// An empty ns makes a ClusterRoleBinding. A RoleBinding may refer to either kind of role, hence
// roleKind. The callers write the subjects with three opening braces: the array, one subject, and
// its first key with its value.
json binding(const std::string& ns, const std::string& name, const std::string& roleKind,
             const std::string& roleName, json subjects) {
  json metadata = {{"name", name}};
  if (!ns.empty()) metadata["namespace"] = ns;
  return {{"metadata", metadata},
          {"roleRef", {{"apiGroup", rbacGroup}, {"kind", roleKind}, {"name", roleName}}},
          {"subjects", std::move(subjects)}};
}

json rule(json groups, json resources, json verbs, json names = json::array()) {
  json made = {
      {"apiGroups", std::move(groups)}, {"resources", std::move(resources)}, {"verbs", std::move(verbs)}};
  // A rule without resourceNames covers objects of any name, so the field is left out instead of
  // being stored empty.
  if (!names.empty()) made["resourceNames"] = std::move(names);
  return made;
}

// A service account asks under a user name built from its namespace and name, and belongs to the
// group of all service accounts and to that of its namespace. These are the values that the token
// test at the end expects from authenticate.
const UserInfo vrk{"system:serviceaccount:team-a:vrk",
                   {"system:serviceaccounts", "system:serviceaccounts:team-a", "system:authenticated"}};
// The same account name in another namespace. A binding that matched the name alone would let it
// in.
const UserInfo otherVrk{"system:serviceaccount:team-b:vrk",
                        {"system:serviceaccounts", "system:serviceaccounts:team-b", "system:authenticated"}};
const UserInfo alice{"alice", {"system:authenticated"}};
// No binding names carol: what she may do comes through the group "auditors".
const UserInfo carol{"carol", {"auditors", "system:authenticated"}};
// The one binding that names bob refers to a role that does not exist.
const UserInfo bob{"bob", {"system:authenticated"}};

class KubesimRbac : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so store_ starts empty and these creates never
  // meet a taken name.
  void SetUp() override {
    add(types::clusterRoles(),
        role("", "reader", json::array({rule({""}, {"pods", "pods/log"}, {"get", "list", "watch"})})));
    add(types::clusterRoles(), role("", "any-exec", json::array({rule({"*"}, {"*/exec"}, {"create"})})));
    // Bound through the RoleBinding "admin" alone, so its wildcards count in team-b and nowhere
    // else.
    add(types::clusterRoles(), role("", "everything", json::array({rule({"*"}, {"*"}, {"*"})})));
    add(types::clusterRoles(),
        role("", "paths", json::array({{{"nonResourceURLs", {"/metrics", "/logs/*"}}, {"verbs", {"get"}}}})));
    // Two rules, because a rule with resourceNames cannot cover a create whose request has no
    // name. The second grants create without names.
    add(types::roles(),
        role("team-a", "lease-holder",
             json::array({rule({"coordination.k8s.io"}, {"leases"}, {"get", "update", "delete"}, {"vrk-run"}),
                          rule({"coordination.k8s.io"}, {"leases"}, {"create"})})));
    add(types::roles(), role("team-a", "deployer",
                             json::array({rule({"apps"}, {"deployments", "deployments/scale"}, {"*"})})));
    // The same name in another namespace grants nothing in team-a.
    add(types::roles(), role("team-b", "deployer", json::array({rule({"*"}, {"*"}, {"*"})})));

    add(types::clusterRoleBindings(),
        binding("", "readers", "ClusterRole", "reader", {{{"kind", "Group"}, {"name", "auditors"}}}));
    add(types::clusterRoleBindings(),
        binding("", "paths", "ClusterRole", "paths", {{{"kind", "User"}, {"name", "alice"}}}));
    // A service account without a namespace is one of the binding's namespace.
    add(types::roleBindings(), binding("team-a", "exec", "ClusterRole", "any-exec",
                                       {{{"kind", "ServiceAccount"}, {"name", "vrk"}}}));
    add(types::roleBindings(),
        binding("team-a", "leases", "Role", "lease-holder",
                {{{"kind", "ServiceAccount"}, {"name", "vrk"}, {"namespace", "team-a"}}}));
    add(types::roleBindings(),
        binding("team-a", "deploy", "Role", "deployer", {{{"kind", "User"}, {"name", "alice"}}}));
    // The subjects are the accounts of team-a while the binding lies in team-b: the namespace of
    // the binding decides where the rights hold, not that of the subject.
    add(types::roleBindings(), binding("team-b", "admin", "ClusterRole", "everything",
                                       {{{"kind", "Group"}, {"name", "system:serviceaccounts:team-a"}}}));
    add(types::roleBindings(),
        binding("team-a", "dangling", "Role", "missing", {{{"kind", "User"}, {"name", "bob"}}}));
  }

  void add(const ResourceType& type, json object) {
    // A failed ASSERT returns from add alone and SetUp goes on, but GoogleTest then skips the test
    // body because the failure is fatal.
    ASSERT_TRUE(store_.create(type.storeKey(), std::move(object)));
  }

  Store store_;
};

// The user is held by reference, so a case should name one of the constants above. The text in
// what is printed when the case fails.
struct RuleCase {
  const char* what;
  const UserInfo& user;
  RequestAttributes request;
  bool allowed;
};

// Builds a request for a resource; the empty last field is the path, which such a request lacks.
// An empty name stands for a list, a watch or a create, and an empty ns for the cluster scope.
RequestAttributes ask(std::string verb, std::string group, std::string resource, std::string subresource,
                      std::string name, std::string ns) {
  return {std::move(verb),        {std::move(group), std::move(resource)},
          std::move(subresource), std::move(name),
          std::move(ns),          ""};
}

// Builds a request for a path outside the resources: group, resource, subresource, name and
// namespace stay empty, so rules on resources find nothing to match.
RequestAttributes askPath(std::string verb, std::string path) {
  return {std::move(verb), {}, "", "", "", std::move(path)};
}

TEST_F(KubesimRbac, BoundRulesDecideEachRequest) {
  // Many allowed cases stand beside a refused one that differs in a detail. For instance, vrk may
  // update the lease "vrk-run" but not "other", and alice may patch deployments/scale, which her
  // role lists, but not get deployments/status, which it does not.
  const RuleCase cases[] = {
      {"a group's ClusterRoleBinding holds in any namespace", carol,
       ask("get", "", "pods", "", "p", "team-x"), true},
      {"and at the cluster scope", carol, ask("list", "", "pods", "", "", ""), true},
      {"a listed subresource", carol, ask("get", "", "pods", "log", "p", "team-a"), true},
      {"an unlisted subresource", carol, ask("create", "", "pods", "exec", "p", "team-a"), false},
      {"an unlisted verb", carol, ask("delete", "", "pods", "", "p", "team-a"), false},
      {"another API group", carol, ask("get", "apps", "pods", "", "p", "team-a"), false},
      {"*/exec covers exec of any resource", vrk, ask("create", "", "pods", "exec", "p", "team-a"), true},
      {"*/exec is no other subresource", vrk, ask("get", "", "pods", "log", "p", "team-a"), false},
      {"*/exec is not the resource itself", vrk, ask("create", "", "pods", "", "", "team-a"), false},
      {"a RoleBinding grants only in its namespace", vrk, ask("create", "", "pods", "exec", "p", "team-c"),
       false},
      {"nor at the cluster scope", vrk, ask("create", "", "pods", "exec", "p", ""), false},
      {"the named object", vrk, ask("update", "coordination.k8s.io", "leases", "", "vrk-run", "team-a"),
       true},
      {"another object", vrk, ask("update", "coordination.k8s.io", "leases", "", "other", "team-a"), false},
      {"names never match a list", vrk, ask("list", "coordination.k8s.io", "leases", "", "", "team-a"),
       false},
      {"nor a watch", vrk, ask("watch", "coordination.k8s.io", "leases", "", "", "team-a"), false},
      {"a create by a rule without names", vrk,
       ask("create", "coordination.k8s.io", "leases", "", "", "team-a"), true},
      {"a ClusterRole through a RoleBinding to a group", vrk, ask("delete", "", "secrets", "", "s", "team-b"),
       true},
      {"holds only in the binding's namespace", vrk, ask("delete", "", "secrets", "", "s", "team-a"), false},
      {"\"*\" resources cover subresources", vrk, ask("create", "", "pods", "exec", "p", "team-b"), true},
      {"a namesake account of another namespace", otherVrk, ask("create", "", "pods", "exec", "p", "team-a"),
       false},
      {"a verb \"*\"", alice, ask("patch", "apps", "deployments", "scale", "web", "team-a"), true},
      {"a resource without its subresource", alice,
       ask("get", "apps", "deployments", "status", "web", "team-a"), false},
      {"the core group is not apps", alice, ask("get", "", "deployments", "", "web", "team-a"), false},
      {"a RoleBinding's Role is the one of its namespace", alice,
       ask("get", "", "secrets", "", "s", "team-a"), false},
      {"a path", alice, askPath("get", "/metrics"), true},
      {"a path under a prefix", alice, askPath("get", "/logs/kubelet/x"), true},
      {"the prefix itself", alice, askPath("get", "/logs"), false},
      {"a path with another verb", alice, askPath("post", "/metrics"), false},
      {"resource rules cover no path", carol, askPath("get", "/metrics"), false},
      {"nobody's binding", bob, ask("get", "", "pods", "", "p", "team-a"), false},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(rbacDecision(store_, c.user, c.request).allowed, c.allowed) << c.what;
  }
}

TEST_F(KubesimRbac, ReasonsNameTheBindingOrTheMissingRole) {
  // A RoleBinding and a service account are written as name/namespace, a ClusterRoleBinding by its
  // name alone. The subject of "exec" has no namespace of its own, so the team-a in "vrk/team-a"
  // was taken from the binding.
  EXPECT_EQ(
      rbacDecision(store_, vrk, ask("create", "", "pods", "exec", "p", "team-a")).reason,
      R"(RBAC: allowed by RoleBinding "exec/team-a" of ClusterRole "any-exec" to ServiceAccount "vrk/team-a")");
  EXPECT_EQ(rbacDecision(store_, carol, ask("get", "", "pods", "", "p", "team-a")).reason,
            R"(RBAC: allowed by ClusterRoleBinding "readers" of ClusterRole "reader" to Group "auditors")");
  // A role that cannot be found grants nothing and does not stop the evaluation with an error; the
  // refusal names it as the reason.
  EXPECT_EQ(rbacDecision(store_, bob, ask("get", "", "pods", "", "p", "team-a")).reason,
            R"(RBAC: role.rbac.authorization.k8s.io "missing" not found)");
  // A plain refusal, where the bound roles exist but do not cover the request, has an empty
  // reason.
  EXPECT_EQ(rbacDecision(store_, carol, ask("delete", "", "pods", "", "p", "team-a")).reason, "");
}

TEST_F(KubesimRbac, RulesForANamespaceIncludeTheClusterWideOnes) {
  EXPECT_EQ(rbacRulesFor(store_, vrk, "team-a").size(), 3u);  // exec, and the lease holder's two
  // "any-exec" and "lease-holder" are bound in team-a, so team-b leaves the one wildcard rule.
  EXPECT_EQ(rbacRulesFor(store_, vrk, "team-b"), std::vector<json>({rule({"*"}, {"*"}, {"*"})}));
  // For an empty namespace the ClusterRoleBindings alone count, so alice's "deployer" rule from
  // team-a is not in the list.
  EXPECT_EQ(rbacRulesFor(store_, alice, ""),
            std::vector<json>({{{"nonResourceURLs", {"/metrics", "/logs/*"}}, {"verbs", {"get"}}}}));
  EXPECT_EQ(rbacRulesFor(store_, carol, "team-a").size(), 1u);
}

TEST_F(KubesimRbac, ReadOnlyUsersReadEverythingAndGetTheirBindingsBesides) {
  const User reader{"carol", "", Access::readOnly, {"auditors"}};
  const User governed{"alice", "", Access::rbac, {}};
  const User admin{"admin", "", Access::full, {}};
  // The role bound to "auditors" covers pods and their logs, not secrets, so this read is allowed
  // by Access::readOnly and not by a binding.
  EXPECT_TRUE(decide(reader, ask("get", "", "secrets", "", "s", "team-a"), store_).allowed);
  EXPECT_FALSE(decide(reader, ask("delete", "", "secrets", "", "s", "team-a"), store_).allowed);
  // With Access::rbac the bindings alone decide: alice's cover deployments in team-a, so the
  // delete below is allowed and this read is not.
  EXPECT_FALSE(decide(governed, ask("get", "", "secrets", "", "s", "team-a"), store_).allowed);
  EXPECT_TRUE(decide(governed, ask("delete", "apps", "deployments", "", "web", "team-a"), store_).allowed);
  // No binding in the store names admin, so Access::full is what allows this.
  EXPECT_TRUE(decide(admin, ask("delete", "", "namespaces", "", "team-a", "team-a"), store_).allowed);
}

class KubesimServiceAccountTokens : public ::testing::Test {
 protected:
  json account(const std::string& uid) {
    return {{"metadata", {{"name", "vrk"}, {"namespace", "team-a"}, {"uid", uid}}}};
  }
  // A fixed time, passed to each call that depends on it, so that expiry does not depend on the
  // clock of the machine.
  const std::time_t now = 1'800'000'000;
  const ServiceAccountTokens tokens{"key-one"};
  Store store_;
};

TEST_F(KubesimServiceAccountTokens, TokensHoldUntilTheyExpireAndOnlyWithTheirSignature) {
  const std::string token = tokens.issue({"team-a", "vrk", "u-1"}, now, now + 600);
  // The end is exclusive: a token issued for 600 seconds holds at second 599 and is refused at
  // second 600.
  auto named = tokens.verify(token, now + 599);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ns, "team-a");
  EXPECT_EQ(named->name, "vrk");
  EXPECT_EQ(named->uid, "u-1");
  EXPECT_FALSE(tokens.verify(token, now + 600)) << "expired";
  // The time lies within the token's life, so the key is the one thing that can make this fail.
  EXPECT_FALSE(ServiceAccountTokens("key-two").verify(token, now)) << "signed with another key";
  std::string tampered = token;
  // Changes the third character after the first dot by flipping its lowest bit. The rest of the
  // token, signature included, stays as issued.
  tampered[tampered.find('.') + 3] ^= 1;
  EXPECT_FALSE(tokens.verify(tampered, now)) << "claims changed";
  // A text without the parts of a token gives an empty result, not an exception.
  EXPECT_FALSE(tokens.verify("not-a-token", now));
}

TEST_F(KubesimServiceAccountTokens, TheAccountMustStillExistWithItsUid) {
  const std::string key = types::serviceAccounts().storeKey();
  ASSERT_TRUE(store_.create(key, account("u-1")));
  const std::string token = tokens.issue({"team-a", "vrk", "u-1"}, now, now + 600);
  auto user = tokens.authenticate(token, store_, now);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "system:serviceaccount:team-a:vrk");
  // The account starts without rights of its own; what it may do is left to the bindings.
  EXPECT_EQ(user->access, Access::rbac);
  EXPECT_EQ(user->info().groups,
            std::vector<std::string>(
                {"system:serviceaccounts", "system:serviceaccounts:team-a", "system:authenticated"}));
  // From here on the token is unchanged and still within its time, so the refusals below come from
  // what the store holds.
  store_.remove(key, "team-a", "vrk");
  EXPECT_FALSE(tokens.authenticate(token, store_, now)) << "deleted";
  // The namespace and name are the same as before, but the token was issued for uid "u-1" and the
  // account now has "u-2". Without the uid check an old token would work for the new account.
  ASSERT_TRUE(store_.create(key, account("u-2")));
  EXPECT_FALSE(tokens.authenticate(token, store_, now)) << "deleted and made again";
}

}  // namespace
}  // namespace kubesim
