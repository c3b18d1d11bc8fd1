// Paths built from names the operator typed, and the wire form of options.
#include "api/api_path.h"

#include <gtest/gtest.h>

#include "api/options.h"

namespace vrk::k8s {
namespace {

// Scope is left at its default here, and the cases below show that this default demands a
// namespace.
constexpr ResourceLocation pods{"/api/v1", "pods"};

// Each row gives a namespace, a name and a subresource, and what objectPath must make of them. An
// empty subresource adds no segment.
TEST(ApiPathTest, NamesBecomeOnePathSegmentOrAreRefused) {
  struct Case {
    std::string ns;
    std::string name;
    std::string subresource;
    // The whole path if the call succeeds, the exact error message if it is refused.
    std::string pathOrError;
  };
  // The namespace is judged before the name: with both empty, only the namespace is reported. Only
  // the exact names "." and ".." are refused, so "..." passes as an ordinary segment. A name with
  // several forbidden parts gets them all in one message, as "a/%2e" shows for "/" and "%".
  const Case cases[] = {
      {"team-a", "web-0", "", "/api/v1/namespaces/team-a/pods/web-0"},
      {"team-a", "web-0", "log", "/api/v1/namespaces/team-a/pods/web-0/log"},
      // Not every namespace's pods: an unset namespace must not widen the call.
      {"", "web-0", "", "namespace may not be empty for pods"},
      {"", "", "", "namespace may not be empty for pods"},
      {"team-a", "", "", "resource name may not be empty"},
      {"team-a", "..", "", R"(invalid resource name "..": [may not be '..'])"},
      {"team-a", ".", "", R"(invalid resource name ".": [may not be '.'])"},
      {"team-a", "../../namespaces/kube-system/pods/x", "",
       R"(invalid resource name "../../namespaces/kube-system/pods/x": [may not contain '/'])"},
      {"team-a", "a/%2e", "", R"(invalid resource name "a/%2e": [may not contain '/' may not contain '%'])"},
      {"..", "web-0", "", R"(invalid namespace "..": [may not be '..'])"},
      {"a/b", "", "", R"(invalid namespace "a/b": [may not contain '/'])"},
      {"team-a", "...", "", "/api/v1/namespaces/team-a/pods/..."},
  };
  for (const auto& c : cases) {
    auto path = objectPath(pods, c.ns, c.name, c.subresource);
    EXPECT_EQ(path ? *path : path.error().message(), c.pathOrError) << c.ns << " " << c.name;
    if (!path) {
      EXPECT_EQ(path.error().kind(), Error::Kind::plain);
    }
  }
  // A collection path stops at the resource, with no name after it.
  EXPECT_EQ(collectionPath({"/apis/apps/v1", "deployments"}, "team-a"),
            "/apis/apps/v1/namespaces/team-a/deployments");
  // Cluster scope turns the rule round: the empty namespace is accepted and no "namespaces/{ns}"
  // part appears.
  EXPECT_EQ(collectionPath({"/api/v1", "namespaces", Scope::cluster}, ""), "/api/v1/namespaces");
  EXPECT_EQ(objectPath({"/apis/g/v1", "projects", Scope::cluster}, "", "p"), "/apis/g/v1/projects/p");
  // An empty namespace is an error here too, not a request for the deployments of all namespaces.
  const auto everyNamespace = collectionPath({"/apis/apps/v1", "deployments"}, "");
  ASSERT_FALSE(everyNamespace);
  EXPECT_EQ(everyNamespace.error().message(), "namespace may not be empty for deployments");
}

// An option left alone must not appear in the request at all, so that the server's own default
// applies.
TEST(ApiPathTest, DefaultOptionsAddNothingToARequest) {
  EXPECT_TRUE(toQuery(GetOptions{}).empty());
  EXPECT_TRUE(toQuery(ListOptions{}).empty());
  EXPECT_TRUE(toQuery(CreateOptions{}).empty());
  EXPECT_TRUE(toQuery(PatchOptions{}).empty());
  EXPECT_TRUE(toQuery(PodLogOptions{}).empty());
  // The comparison is with an empty object because a default nlohmann::json is null, which is not
  // equal to {}.
  EXPECT_EQ(nlohmann::json(DeleteOptions{}), nlohmann::json::object());
}

// The fields are set out of alphabetical order, while the expected parameters are listed by name.
TEST(ApiPathTest, OptionsTravelSortedByName) {
  ListOptions list;
  list.labelSelector = "app=mongodb";
  list.watch = true;
  // Zero is a value that was set, so it travels as "0"; only an unset field is left out.
  list.timeoutSeconds = 0;
  list.limit = 50;
  EXPECT_EQ(
      toQuery(list),
      (QueryParams{
          {"labelSelector", "app=mongodb"}, {"limit", "50"}, {"timeoutSeconds", "0"}, {"watch", "true"}}));

  PodLogOptions follow;
  follow.follow = true;
  EXPECT_EQ(toQuery(follow), (QueryParams{{"follow", "true"}}));

  CreateOptions dryRun;
  dryRun.dryRun = {"All"};
  dryRun.fieldManager = "vrkctl";
  EXPECT_EQ(toQuery(dryRun), (QueryParams{{"dryRun", "All"}, {"fieldManager", "vrkctl"}}));

  DeleteOptions immediately;
  // Zero asks Kubernetes to delete at once, while a missing field means the object's own grace
  // period, so the zero has to reach the JSON.
  immediately.gracePeriodSeconds = 0;
  EXPECT_EQ(nlohmann::json(immediately), nlohmann::json::parse(R"({"gracePeriodSeconds": 0})"));
  DeleteOptions guarded;
  // The unset resourceVersion must leave no key in the nested object, not even a null one.
  guarded.preconditions = Preconditions{.uid = "u-1", .resourceVersion = std::nullopt};
  guarded.propagationPolicy = "Foreground";
  EXPECT_EQ(nlohmann::json(guarded),
            nlohmann::json::parse(R"({"preconditions": {"uid": "u-1"}, "propagationPolicy": "Foreground"})"));
}

}  // namespace
}  // namespace vrk::k8s
