// What a run asks leave for before it starts: a full run asks for the
// common namespace and each project, a one-project run for its namespace
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "k8s/access_check.h"
#include "run/run_permissions.h"

namespace vrk::run {
namespace {

// Being a set, the result drops duplicates: its size equals the list's only when no two
// permissions read the same, which the full-run test uses to catch one asked twice.
std::set<std::string> described(const std::vector<k8s::ResourceAttributes>& permissions) {
  std::set<std::string> texts;
  for (const auto& p : permissions) texts.insert(k8s::describePermission(p));
  return texts;
}

// A cluster-wide permission, such as listing the projects, has an empty namespace_ and shows up
// here as "".
std::set<std::string> namespacesOf(const std::vector<k8s::ResourceAttributes>& permissions) {
  std::set<std::string> namespaces;
  for (const auto& p : permissions) namespaces.insert(p.namespace_);
  return namespaces;
}

TEST(RunPermissionsTest, FullRunAsksForTheProjectsListAndEveryNamespace) {
  RunSettings full;
  full.commonNamespace = "dravix-common";
  const auto wanted = runPermissions(full, {"team-a", "team-b"});
  EXPECT_EQ(namespacesOf(wanted), (std::set<std::string>{"", "dravix-common", "team-a", "team-b"}));
  const auto texts = described(wanted);
  EXPECT_EQ(texts.size(), wanted.size()) << "each permission asked once";
  // These are samples: an extra permission in one of the four namespaces would pass this loop, so
  // the one that must be absent is checked by itself below.
  for (const char* expected :
       {"list projects.project.dravix.io in the cluster", "update deployments.apps/scale in dravix-common",
        "get pods/log in dravix-common", "create pods/exec in team-b", "get pods/exec in team-b",
        "delete deployments.apps in team-a", "create leases.coordination.k8s.io in team-a",
        "delete leases.coordination.k8s.io \"vrkctl-run\" in dravix-common"})
    EXPECT_TRUE(texts.contains(expected)) << expected;
  EXPECT_FALSE(texts.contains("update deployments.apps/scale in team-a"))
      << "projects' scale is never changed";
}

TEST(RunPermissionsTest, ProjectRunAsksForItsNamespaceOnly) {
  RunSettings project;
  project.commonNamespace = "dravix-common";
  project.project = "team-a";
  const auto wanted = runPermissions(project, {"team-a"});
  // commonNamespace is set above, yet neither it nor "" may appear here.
  EXPECT_EQ(namespacesOf(wanted), std::set<std::string>{"team-a"});
  // Compared as sets of descriptions, so neither order nor a repeated permission matters.
  EXPECT_EQ(described(wanted), described(projectPermissions("team-a")));
}

}  // namespace
}  // namespace vrk::run
