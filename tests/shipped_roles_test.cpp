// The roles shipped in deploy/rbac/ hold exactly what the runs ask for: every
// permission a full run and a one-project run check for is granted, and
// without any one verb of any rule some permission is missing.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "k8s/access_check.h"
#include "run/run_permissions.h"
#include "util/yaml_json.h"

namespace vrk::run {
namespace {

// A role's rules and where they hold: the binding's namespace, "" for a
// cluster role binding.
struct Grant {
  std::string where;
  std::vector<k8s::ResourceRule> rules;
  // Kind and name, as in "Role/x"; it serves only to name the role in a failure message.
  std::string role;
};

// Roles and bindings are collected first and joined afterwards, so a binding may stand before its
// role in the file. A role that no binding names yields no grant, and a role bound twice yields
// two, each with its own copy of the rules.
std::vector<Grant> grantsOf(const std::string& file) {
  const auto docs = YAML::LoadAllFromFile(std::string(VRK_SOURCE_DIR) + "/deploy/rbac/" + file);
  // The kind is part of the key, so a Role and a ClusterRole of the same name stay apart.
  std::map<std::string, std::vector<k8s::ResourceRule>> roles;
  std::vector<nlohmann::json> bindings;
  for (const auto& doc : docs) {
    const auto object = yamlNodeToJson(doc);
    const std::string kind = object.at("kind");
    const std::string name = object.at("metadata").at("name");
    if (kind == "Role" || kind == "ClusterRole")
      roles[kind + "/" + name] = object.at("rules").get<std::vector<k8s::ResourceRule>>();
    if (kind == "RoleBinding" || kind == "ClusterRoleBinding") bindings.push_back(object);
  }
  std::vector<Grant> grants;
  for (const auto& binding : bindings) {
    const std::string role = binding.at("roleRef").at("kind").get<std::string>() + "/" +
                             binding.at("roleRef").at("name").get<std::string>();
    const bool cluster = binding.at("kind") == "ClusterRoleBinding";
    // The reach comes from the binding, not the role: a ClusterRole bound by a RoleBinding holds
    // in that binding's namespace alone. A roleRef to a role the file doesn't define makes at()
    // throw, which fails the test.
    grants.push_back(
        {cluster ? "" : binding.at("metadata").at("namespace").get<std::string>(), roles.at(role), role});
  }
  return grants;
}

// The permissions the grants leave out, as RBAC decides.
std::vector<std::string> missing(const std::vector<Grant>& grants,
                                 const std::vector<k8s::ResourceAttributes>& wanted) {
  std::vector<std::string> out;
  for (const auto& p : wanted) {
    // One matching rule in one grant is enough. A grant with an empty where covers every
    // namespace, while one for team-alpha covers neither team-beta nor a cluster-wide permission,
    // whose namespace_ is "".
    const bool allowed = std::ranges::any_of(grants, [&](const Grant& g) {
      return (g.where.empty() || g.where == p.namespace_) &&
             std::ranges::any_of(g.rules, [&](const k8s::ResourceRule& r) { return k8s::ruleAllows(r, p); });
    });
    if (!allowed) out.push_back(k8s::describePermission(p));
  }
  return out;
}

// An empty project stands for the full run.
RunSettings settingsOf(std::string project) {
  RunSettings settings;
  settings.commonNamespace = "dravix-common";
  settings.project = std::move(project);
  return settings;
}

struct Account {
  const char* file;
  RunSettings settings;
  std::vector<std::string> projects;
};

const Account accounts[] = {
    {"full-run.yaml", settingsOf(""), {"team-alpha", "team-beta"}},
    {"project-run.yaml", settingsOf("team-alpha"), {"team-alpha"}},
};

TEST(ShippedRolesTest, GrantEverythingTheRunChecks) {
  for (const auto& account : accounts) {
    EXPECT_EQ(missing(grantsOf(account.file), runPermissions(account.settings, account.projects)),
              std::vector<std::string>{})
        << account.file;
  }
}

// Tells something only while the test above passes: were a permission already missing, every
// removal would look needed. Two rules granting the same verb for the same permissions fail here
// too, since dropping either leaves nothing missing.
TEST(ShippedRolesTest, EachVerbOfEachRuleIsNeeded) {
  for (const auto& account : accounts) {
    const auto wanted = runPermissions(account.settings, account.projects);
    const auto grants = grantsOf(account.file);
    for (std::size_t g = 0; g < grants.size(); ++g) {
      for (std::size_t r = 0; r < grants[g].rules.size(); ++r) {
        for (std::size_t v = 0; v < grants[g].rules[r].verbs.size(); ++v) {
          // Each removal starts from a fresh copy, so exactly one verb is gone at a time and the
          // loops keep counting over the untouched grants.
          auto fewer = grants;
          auto& verbs = fewer[g].rules[r].verbs;
          // Copied before the erase, which shifts later verbs into this place; the message still
          // needs the removed one.
          const std::string verb = verbs[v];
          verbs.erase(verbs.begin() + static_cast<std::ptrdiff_t>(v));
          EXPECT_FALSE(missing(fewer, wanted).empty()) << account.file << ": " << grants[g].role << " rule "
                                                       << r << " verb " << verb << " is not needed";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vrk::run
