// vrkctl as the accounts of the shipped roles (deploy/rbac/), with tokens
// from `kubectl create token`, against the simulator's RBAC: the runs those
// roles are made for succeed, and an account that lacks a permission fails
// before it changes anything, naming every permission it lacks in one line,
// as `kubectl auth can-i` would answer.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "k8s/access_check.h"
#include "run/run_permissions.h"
#include "support/sim_client.h"
#include "support/temp_dir.h"
#include "support/vrkctl_platform.h"
#include "util/yaml_json.h"

namespace vrk::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Platform;
using test::RunResult;

// Runs the vrkctl binary against one simulated cluster under accounts with different rights, and
// compares its exit status, last log message and the requests the simulator logged with what the
// role manifests grant. The fixture creates the platform and the accounts once, and the tests
// share them, so a test that replaces a role puts the manifest's version back at its end. Request
// counts work by difference: a test notes the length of the log, acts, and then looks only at the
// later entries. The last two tests call the permission check in-process instead of through the
// binary.
const std::string common = test::commonNamespace;

// Keeps the order of the YAML documents in the file, which callers rely on: the can-i test takes
// element 1 of project-run.yaml as the Role.
std::vector<json> shippedObjects(const std::string& file) {
  std::vector<json> objects;
  for (const auto& doc : YAML::LoadAllFromFile(std::string(VRK_SOURCE_DIR) + "/deploy/rbac/" + file))
    objects.push_back(yamlNodeToJson(doc));
  return objects;
}

// One sample platform for the suite, with the shipped accounts and roles in
// it and a kubeconfig for each account.
class ShippedRoles : public ::testing::Test {
 protected:
  // The order matters: the manifests have to be applied before a kubeconfig can be made for the
  // accounts they bring. A failed create ends the set-up early and leaves the two kubeconfig
  // pointers null.
  static void SetUpTestSuite() {
    platform_ = new Platform();
    files_ = new test::TempDir();
    for (const char* file : {"full-run.yaml", "project-run.yaml"}) {
      const auto created =
          sim().kubectl({"create", "-f", std::string(VRK_SOURCE_DIR) + "/deploy/rbac/" + file});
      ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    fullRun_ = new fs::path(kubeconfigOf("vrkctl", common));
    projectRun_ = new fs::path(kubeconfigOf("vrkctl-project", "team-alpha"));
  }
  // Deleting a null pointer does nothing, so this also works after a set-up that stopped halfway.
  static void TearDownTestSuite() {
    delete fullRun_;
    delete projectRun_;
    delete files_;
    delete platform_;
  }

  static const test::KubesimProcess& sim() { return platform_->sim(); }
  static const Platform& platform() { return *platform_; }

  static fs::path kubeconfigOf(const std::string& account, const std::string& ns) {
    return sim().serviceAccountKubeconfig(ns, account);
  }

  static RunResult vrkctlAs(const fs::path& kubeconfig, const std::vector<std::string>& args) {
    return platform().vrkctlWith(kubeconfig, args);
  }

  // A refused run is expected to log its reason last. Output without log lines gives an empty
  // string, so the caller's prefix check fails instead of back() being called on an empty list.
  static std::string lastMessage(const RunResult& run) {
    const auto lines = test::logLines(run.out);
    return lines.empty() ? "" : lines.back().message;
  }

  // The access reviews of the requests logged from index from on.
  static std::pair<int, int> reviewsSince(std::size_t from) {
    int accessReviews = 0, rulesReviews = 0;
    // One copy of the log serves both the loop bound and the indexing. An entry without a path
    // counts as neither kind.
    const auto requests = sim().requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const std::string path = requests[i].value("path", "");
      accessReviews += path.ends_with("/selfsubjectaccessreviews");
      rulesReviews += path.ends_with("/selfsubjectrulesreviews");
    }
    return {accessReviews, rulesReviews};
  }

  static inline Platform* platform_ = nullptr;
  static inline test::TempDir* files_ = nullptr;
  static inline fs::path* fullRun_ = nullptr;
  static inline fs::path* projectRun_ = nullptr;
};

TEST_F(ShippedRoles, FullAndOneProjectRunsSucceedAsTheirAccounts) {
  const std::string path = (files_->path() / "full").string();
  // Taken before the backup and evaluated before the restore starts, so the review counts below
  // belong to the backup alone.
  const std::size_t before = sim().requests().size();
  const auto backup = vrkctlAs(*fullRun_, {"backup", "--backup-path", path});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  // One review per kind of request for the whole cluster, and one rules
  // review for the common namespace, whose role is its own.
  const auto [accessReviews, rulesReviews] = reviewsSince(before);
  EXPECT_EQ(rulesReviews, 1);
  EXPECT_LE(accessReviews, 25);
  std::cout << "reviews of a full backup as the shipped account: " << accessReviews << " access, "
            << rulesReviews << " rules\n";
  const auto restore = vrkctlAs(*fullRun_, {"restore", "--backup-path", path});
  EXPECT_EQ(restore.status, 0) << restore.out << restore.err;

  // The restore reads what the backup before it wrote to this path, so the loop order is fixed.
  const std::string projectPath = (files_->path() / "project").string();
  for (const char* run : {"backup", "restore"}) {
    const auto project = vrkctlAs(*projectRun_, {run, "-p", "team-alpha", "--backup-path", projectPath});
    EXPECT_EQ(project.status, 0) << run << "\n" << project.out << project.err;
  }
}

// How the run names a permission of a shipped rule: the rule's own
// namespace, team-alpha for one a cluster role grants everywhere.
std::string permissionOf(const json& rule, const std::string& verb, const std::string& where) {
  // Only the first resource and the first API group of a rule are looked at. For "pods/exec" the
  // lines below give resource "pods" and subresource "exec".
  std::string resource = rule.at("resources").at(0);
  std::string subresource;
  if (auto slash = resource.find('/'); slash != std::string::npos) {
    subresource = resource.substr(slash + 1);
    resource.resize(slash);
  }
  const std::string group = rule.at("apiGroups").at(0);
  // Projects do not live in a namespace, so their permission is described without one.
  const bool clusterScoped = resource == "projects";
  const std::string ns = clusterScoped ? "" : where;
  std::string name = rule.contains("resourceNames") ? rule.at("resourceNames").at(0).get<std::string>() : "";
  // A namespace object is named by itself: with where "team-alpha", both the namespace and the
  // name become "team-alpha", replacing a name taken from resourceNames.
  if (resource == "namespaces") name = ns;
  return k8s::describePermission({verb, group, resource, subresource, ns, name});
}

// The file decides which account and arguments the run gets, role is the complete object to put
// back afterwards, and rule is the index of the entry to drop from its rules.
struct RemovedRule {
  std::string file;
  json role;
  std::size_t rule;
};

// Gives one entry per rule, so two roles with three and two rules make five runs. The list is read
// from the manifests, so a rule added there is tested without a change here. Objects of other
// kinds, such as bindings, have no rules and are skipped.
std::vector<RemovedRule> everyShippedRule() {
  std::vector<RemovedRule> all;
  for (const char* file : {"full-run.yaml", "project-run.yaml"}) {
    for (const auto& object : shippedObjects(file)) {
      if (object.at("kind") != "Role" && object.at("kind") != "ClusterRole") continue;
      for (std::size_t i = 0; i < object.at("rules").size(); ++i) all.push_back({file, object, i});
    }
  }
  return all;
}

TEST_F(ShippedRoles, EachRuleRemovedInTurnFailsTheRunBeforeAnyChangeNamingItsPermissions) {
  for (const auto& [file, role, index] : everyShippedRule()) {
    const json& rule = role.at("rules").at(index);
    const bool full = file == "full-run.yaml";
    const std::string where =
        role.at("kind") == "ClusterRole" ? "team-alpha" : role.at("metadata").value("namespace", "");
    SCOPED_TRACE(file + ": " + role.at("metadata").at("name").get<std::string>() + " without " + rule.dump());
    // The edit is made on a copy, because the untouched role is written back at the end of the
    // round.
    json fewer = role;
    fewer.at("rules").erase(index);
    const fs::path manifest = files_->path() / "role.json";
    // The temporary stream is closed at the end of this statement, so kubectl reads a complete
    // file.
    std::ofstream(manifest) << fewer.dump();
    ASSERT_EQ(sim().kubectl({"replace", "-f", manifest.string()}).exitCode, 0);

    // Taken after the replace, which would otherwise count as a change made by the run.
    const std::size_t before = sim().requests().size();
    std::vector<std::string> args = {"backup", "--backup-path", (files_->path() / "refused").string()};
    if (!full) args.insert(args.end(), {"-p", "team-alpha"});
    const auto refused = vrkctlAs(full ? *fullRun_ : *projectRun_, args);

    EXPECT_EQ(refused.status, 1) << refused.out;
    const std::string line = lastMessage(refused);
    EXPECT_TRUE(line.starts_with("the account may not: ")) << line;
    // Each verb of the removed rule is a permission of its own and has to appear in the message.
    for (const auto& verb : rule.at("verbs"))
      EXPECT_NE(line.find(permissionOf(rule, verb, where)), std::string::npos) << line;
    EXPECT_EQ(test::changingRequests(sim(), before), std::vector<std::string>{});

    // The next round and the other tests need the full role again. The checks on the refused run
    // are EXPECTs, so a failed one does not skip this step.
    std::ofstream(manifest) << role.dump();
    ASSERT_EQ(sim().kubectl({"replace", "-f", manifest.string()}).exitCode, 0);
  }
}

TEST_F(ShippedRoles, ReadOnlyAccountFailsNamingEveryMissingPermissionInOneLine) {
  const std::size_t before = sim().requests().size();
  const auto refused = vrkctlAs(sim().kubeconfigFor("reader"),
                                {"backup", "--backup-path", (files_->path() / "read").string()});

  EXPECT_EQ(refused.status, 1) << refused.out;
  const std::string line = lastMessage(refused);
  ASSERT_TRUE(line.starts_with("the account may not: ")) << line;
  // Everything a run changes, in every namespace it changes; nothing it
  // only reads.
  for (const std::string& ns : {common, std::string("team-alpha"), std::string("team-beta")}) {
    // The " in " and namespace appended below keep "create pods" from being satisfied by "create
    // pods/exec in team-alpha".
    for (const char* what :
         {"create pods", "delete pods", "create pods/exec", "create leases.coordination.k8s.io",
          "update leases.coordination.k8s.io \"vrkctl-run\"",
          "delete leases.coordination.k8s.io \"vrkctl-run\""})
      EXPECT_NE(line.find(std::string(what) + " in " + ns), std::string::npos)
          << what << " in " << ns << ": " << line;
  }
  for (const char* what :
       {"delete deployments.apps in team-alpha", "create persistentvolumeclaims in dravix-common",
        "delete persistentvolumeclaims in dravix-common", "update deployments.apps/scale in dravix-common"})
    EXPECT_NE(line.find(what), std::string::npos) << what << ": " << line;
  // The trailing "in" limits the first entry to pods themselves; a subresource such as "get
  // pods/exec in" would not match it.
  for (const char* read : {"get pods in", "list pods", "list persistentvolumeclaims", "list projects"})
    EXPECT_EQ(line.find(read), std::string::npos) << read << ": " << line;
  EXPECT_EQ(
      std::ranges::count_if(test::logLines(refused.out),
                            [](const test::LogLine& l) { return l.message.starts_with("the account"); }),
      1);
  EXPECT_EQ(test::changingRequests(sim(), before), std::vector<std::string>{});
}

// `kubectl auth can-i` as the account, on one permission.
bool kubectlCanI(const test::KubesimProcess& sim, const fs::path& kubeconfig,
                 const k8s::ResourceAttributes& p) {
  // Builds kubectl's TYPE.GROUP/NAME form, for example "leases.coordination.k8s.io/vrkctl-run". A
  // slash introduces an object name there, so a subresource has to go into its own flag:
  // "deployments.apps" with --subresource=scale.
  std::string resource = p.resource + (p.group.empty() ? "" : "." + p.group);
  if (!p.name.empty()) resource += "/" + p.name;
  std::vector<std::string> args = {"auth", "can-i", p.verb, resource};
  if (!p.subresource.empty()) args.push_back("--subresource=" + p.subresource);
  if (!p.namespace_.empty()) args.insert(args.end(), {"-n", p.namespace_});
  const auto answer = sim.kubectlWith(kubeconfig, args);
  // Requires both the exit code and the printed answer, so a kubectl call that fails for another
  // reason counts as not allowed.
  return answer.exitCode == 0 && answer.out.starts_with("yes");
}

TEST_F(ShippedRoles, KubectlAuthCanIAgreesWithTheToolsCheck) {
  // The project account lacks exec sessions here, and has nothing outside
  // its namespace.
  auto role = shippedObjects("project-run.yaml").at(1);
  ASSERT_EQ(role.at("kind"), "Role");
  auto& rules = role.at("rules");
  // The JSON array is erased by index, hence the subtraction. If no rule starts with "pods/exec",
  // the index equals the array size and erase throws, so the test cannot go on with an unchanged
  // role.
  rules.erase(
      std::ranges::find_if(rules, [](const json& r) { return r.at("resources").at(0) == "pods/exec"; }) -
      rules.begin());
  const fs::path manifest = files_->path() / "can-i.json";
  std::ofstream(manifest) << role.dump();
  ASSERT_EQ(sim().kubectl({"replace", "-f", manifest.string()}).exitCode, 0);

  run::RunSettings full;
  full.commonNamespace = common;
  // Covers both projects, so the project account is asked about permissions inside and outside its
  // namespace.
  const auto wanted = run::runPermissions(full, {"team-alpha", "team-beta"});
  for (const fs::path* account : {fullRun_, projectRun_}) {
    const k8s::Client client = test::simClient(*account);
    auto missing = k8s::missingPermissions(client, wanted);
    ASSERT_TRUE(missing) << missing.error().message();
    for (const auto& p : wanted) {
      // The check returns only what is missing, so a wanted permission absent from that list
      // counts as allowed.
      const bool toolAllows = std::ranges::find(*missing, p) == missing->end();
      EXPECT_EQ(kubectlCanI(sim(), *account, p), toolAllows)
          << account->filename() << ": " << k8s::describePermission(p);
    }
  }
  // Read from the manifest again, because role was edited in place.
  std::ofstream(manifest) << shippedObjects("project-run.yaml").at(1).dump();
  ASSERT_EQ(sim().kubectl({"replace", "-f", manifest.string()}).exitCode, 0);
}

// The check's cost stays a few requests per namespace: a cluster role
// binding answers for every namespace at once, a role of one namespace
// costs one rules review for each namespace.
TEST_F(ShippedRoles, CheckCostsOneRulesReviewPerNamespaceAtMost) {
  std::vector<k8s::ResourceAttributes> wanted;
  constexpr int namespaces = 200;
  for (int i = 0; i < namespaces; ++i) {
    const auto project = run::projectPermissions("team-" + std::to_string(i));
    wanted.insert(wanted.end(), project.begin(), project.end());
  }
  // The number of permissions one project needs; the project name is irrelevant to the count.
  const auto kinds = run::projectPermissions("any").size();
  struct Case {
    const fs::path* account;
    std::size_t missing;
    int rulesReviews;
  };
  // The full account misses nothing and needs no rules review. The project account has no rights
  // in team-0 to team-199, so it misses the whole list and costs 200 rules reviews.
  for (const auto& [account, missing, rulesReviews] :
       {Case{fullRun_, 0, 0}, Case{projectRun_, wanted.size(), namespaces}}) {
    const k8s::Client client = test::simClient(*account);
    // Taken once the client exists, so only requests made by the check itself are counted.
    const std::size_t before = sim().requests().size();
    auto found = k8s::missingPermissions(client, wanted);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->size(), missing) << account->filename();
    // With k permissions per project, 200k wanted entries cost k access reviews for either
    // account, plus 200 rules reviews for the project account: k + 200 requests instead of 200k.
    EXPECT_EQ(reviewsSince(before), std::make_pair(static_cast<int>(kinds), rulesReviews))
        << account->filename();
    EXPECT_EQ(sim().requests().size() - before, kinds + rulesReviews) << "nothing but the reviews";
  }
}

}  // namespace
}  // namespace vrk::access
