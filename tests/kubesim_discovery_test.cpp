// What kubesim tells clients about itself: its version (kubectl picks its exec
// transport from it), legacy discovery of every served resource, list shapes,
// and the project resource on its cluster-wide and namespaced paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/kubesim_suite.h"
#include "util/build_settings.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// Reads discovery documents, lists and single objects from a simulated cluster over HTTP, and runs
// kubectl on some of them to show that a real client copes with the answers. Most tests go through
// the fixture's get, which expects status 200 and returns the parsed body for the lookup helpers
// to search. The tests share one cluster but only read from it, so they do not depend on their
// order.
const std::string projectGroup = vrk::settings::ProjectApiGroup;
// The scenario writes the same setting as a placeholder in its label keys; selectors and lookups
// match only if both give the same prefix.
const std::string labelPrefix = vrk::settings::PlatformLabelPrefix;

// Two projects are completed and one has failed, so a label selector has something to leave out.
// Only team-a sets a customer.
constexpr char scenario[] = R"(
namespaces:
  - name: team-a
  - name: team-b
  - name: team-c
projects:
  - name: team-a
    labels: {"${PlatformLabelPrefix}/controller": completed}
    customer: acme
  - name: team-b
    labels: {"${PlatformLabelPrefix}/controller": failure}
  - name: team-c
    labels: {"${PlatformLabelPrefix}/controller": completed}
cronjobs:
  - namespace: team-a
    name: nightly
    schedule: "0 3 * * *"
)";

class KubesimDiscovery : public KubesimSuite<scenario> {
 protected:
  static json get(const std::string& path) {
    HttpResult answer = sim_->request("GET", path);
    // A fatal assertion is not possible in a function that returns a value, so after a wrong
    // status the body is still parsed and the caller goes on.
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.bodyJson();
  }
};

// The resource names a group-version's discovery lists.
std::vector<std::string> resourceNames(const json& list) {
  std::vector<std::string> names;
  for (const json& resource : list["resources"]) names.push_back(resource["name"]);
  return names;
}

// Returns a pointer into the given list, or null if the name is absent. The list must outlive the
// pointer, so callers that read through it keep the document in a variable.
const json* resourceNamed(const json& list, const std::string& name) {
  for (const json& resource : list["resources"]) {
    if (resource["name"] == name) return &resource;
  }
  return nullptr;
}

TEST_F(KubesimDiscovery, VersionIsOneThirtyOrLater) {
  json version = get("/version");
  EXPECT_EQ(version["major"], "1");
  // The version parts are strings. Converting to a number matters because as text "9" would rank
  // above "30".
  EXPECT_GE(std::stoi(version["minor"].get<std::string>()), 30);
  EXPECT_TRUE(
      version["gitVersion"].get<std::string>().starts_with("v1." + version["minor"].get<std::string>()));
}

TEST_F(KubesimDiscovery, EveryServedResourceIsDiscoverable) {
  EXPECT_EQ(get("/api")["versions"], json({"v1"}));
  json groups = get("/apis");
  EXPECT_EQ(groups["kind"], "APIGroupList");
  std::vector<std::string> groupNames;
  for (const json& group : groups["groups"]) groupNames.push_back(group["name"]);
  // The comparison covers the full list and its order, so serving another group means extending it
  // here.
  EXPECT_EQ(groupNames, std::vector<std::string>({"apps", "batch", projectGroup, "rbac.authorization.k8s.io",
                                                  "coordination.k8s.io", "authorization.k8s.io"}));

  std::vector<std::string> core = resourceNames(get("/api/v1"));
  for (const char* name :
       {"namespaces", "pods", "pods/exec", "pods/log", "persistentvolumeclaims", "secrets"})
    EXPECT_NE(std::ranges::find(core, name), core.end()) << name;

  json apps = get("/apis/apps/v1");
  const json* scale = resourceNamed(apps, "deployments/scale");
  ASSERT_NE(scale, nullptr);
  // The scale subresource is listed under apps/v1, but its objects are of a kind from
  // autoscaling/v1, so the entry must give its own group and version.
  EXPECT_EQ((*scale)["group"], "autoscaling");
  EXPECT_EQ((*scale)["version"], "v1");
  EXPECT_EQ((*scale)["kind"], "Scale");
  // The document is a temporary here, which is enough because the pointer is only compared with
  // null before the statement ends.
  EXPECT_NE(resourceNamed(get("/apis/batch/v1beta1"), "cronjobs"), nullptr);
  json projects = get("/apis/" + projectGroup + "/v1alpha1");
  ASSERT_NE(resourceNamed(projects, "projects"), nullptr);
  EXPECT_EQ((*resourceNamed(projects, "projects"))["kind"], "Project");
  EXPECT_EQ(get("/apis/" + projectGroup)["preferredVersion"]["version"], "v1alpha1");
}

TEST_F(KubesimDiscovery, AggregatedDiscoveryRequestsGetTheLegacyForm) {
  // Offers the aggregated form first and plain JSON as the fallback; kubesim answers with the
  // fallback.
  const std::string accept =
      "Accept: application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,application/json";
  for (const char* path : {"/api", "/apis"}) {
    HttpResult answer = sim_->request("GET", path, "", "<admin>", {accept});
    // The type must come without the g, v and as parameters, since clients tell the two forms
    // apart by them.
    EXPECT_EQ(answer.contentType, "application/json") << path;
    EXPECT_EQ(answer.bodyJson()["kind"], std::string(path) == "/api" ? "APIVersions" : "APIGroupList")
        << path;
  }
  CommandResult kubectl = sim_->kubectl({"api-resources", "--api-group=apps", "--no-headers"});
  ASSERT_EQ(kubectl.exitCode, 0) << kubectl.err;
  EXPECT_NE(kubectl.out.find("deployments"), std::string::npos) << kubectl.out;
}

TEST_F(KubesimDiscovery, ListsCarryKindApiVersionAndResourceVersion) {
  struct ListCase {
    std::string path;
    std::string kind;
    std::string apiVersion;
  };
  // Mixes cluster-wide and namespaced paths, and the core group, whose apiVersion is just "v1",
  // with named groups that put the group before the version.
  const ListCase cases[] = {
      {"/api/v1/namespaces", "NamespaceList", "v1"},
      {"/api/v1/pods", "PodList", "v1"},
      {"/api/v1/namespaces/team-a/persistentvolumeclaims", "PersistentVolumeClaimList", "v1"},
      {"/apis/apps/v1/namespaces/team-a/deployments", "DeploymentList", "apps/v1"},
      {"/apis/batch/v1beta1/namespaces/team-a/cronjobs", "CronJobList", "batch/v1beta1"},
      {"/apis/" + projectGroup + "/v1alpha1/projects", "ProjectList", projectGroup + "/v1alpha1"},
  };
  for (const ListCase& c : cases) {
    json list = get(c.path);
    EXPECT_EQ(list["kind"], c.kind) << c.path;
    EXPECT_EQ(list["apiVersion"], c.apiVersion) << c.path;
    EXPECT_FALSE(list["metadata"]["resourceVersion"].get<std::string>().empty()) << c.path;
    // The scenario declares no pods, claims or deployments, so a list may have no entries; items
    // must still be an array and not null.
    EXPECT_TRUE(list["items"].is_array()) << c.path;
  }
  json cronJob = get("/apis/batch/v1beta1/namespaces/team-a/cronjobs/nightly");
  EXPECT_EQ(cronJob["apiVersion"], "batch/v1beta1");
  EXPECT_EQ(cronJob["spec"]["schedule"], "0 3 * * *");
}

TEST_F(KubesimDiscovery, ProjectsAreServedOnBothPaths) {
  const std::string base = "/apis/" + projectGroup + "/v1alpha1";
  // The slash and the equals sign are percent-encoded, so the server reads the selector as the
  // prefix followed by /controller=completed.
  json completed = get(base + "/projects?labelSelector=" + labelPrefix + "%2Fcontroller%3Dcompleted");
  std::vector<std::string> names;
  for (const json& project : completed["items"]) names.push_back(project["metadata"]["name"]);
  // Leaves out team-b, whose label is failure, and also fixes the order of the items.
  EXPECT_EQ(names, std::vector<std::string>({"team-a", "team-c"}));

  json project = get(base + "/projects/team-a");
  EXPECT_EQ(project["kind"], "Project");
  EXPECT_EQ(project["metadata"]["namespace"], "team-a");
  EXPECT_EQ(project["customer"], "acme");
  // The scenario sets no minio values, yet the object is served with both fields as empty strings.
  EXPECT_EQ(project["minio"], json({{"endpoint", ""}, {"secretName", ""}}));
  EXPECT_EQ(
      get(base + "/namespaces/team-b/projects/team-b")["metadata"]["labels"][labelPrefix + "/controller"],
      "failure");
  // Project team-b exists, but in its own namespace; the namespaced path must not find it through
  // team-a.
  EXPECT_EQ(sim_->request("GET", base + "/namespaces/team-a/projects/team-b").status, 404);
  EXPECT_EQ(sim_->request("GET", base + "/projects/nope").bodyJson()["message"],
            "projects." + projectGroup + " \"nope\" not found");

  // The full name with its group makes kubectl find the resource through discovery, and -A uses
  // the cluster-wide path.
  CommandResult kubectl = sim_->kubectl({"get", "projects." + projectGroup, "-A"});
  ASSERT_EQ(kubectl.exitCode, 0) << kubectl.err;
  for (const char* name : {"team-a", "team-b", "team-c"})
    EXPECT_NE(kubectl.out.find(name), std::string::npos) << kubectl.out;
}

}  // namespace
}  // namespace vrk::test
