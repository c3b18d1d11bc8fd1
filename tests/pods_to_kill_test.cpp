// Which pods are deleted to free a project's claims.
#include "volume/pods_to_kill.h"

#include <gtest/gtest.h>

#include "support/connection_support.h"

namespace vrk::volume {
namespace {

k8s::Pod pod(const std::string& name, k8s::Labels labels, std::vector<k8s::Volume> volumes) {
  k8s::Pod p;
  p.metadata.name = name;
  p.metadata.labels = std::move(labels);
  p.spec.volumes = std::move(volumes);
  return p;
}

// The volume and its claim share one name, so a case needs to give only one.
k8s::Volume claim(const std::string& name) {
  return {name, k8s::PersistentVolumeClaimVolumeSource{name, false}};
}

k8s::Volume emptyDir(const std::string& name) {
  return {name, std::nullopt};
}

// The label app.kubernetes.io/managed-by protects a pod by its key alone: an empty value works as
// well as "operator", while the keys managed-by and app.kubernetes.io/managed do not. An
// unprotected pod is killed when a claim stands anywhere among its volumes, whichever claim it is.
TEST(PodsToKill, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<k8s::Pod> pods;
    // Being a set, it ignores the order of the pods: c, a, b in the last case compare equal to a,
    // b, c.
    std::set<std::string> killed;
  };
  const Case cases[] = {
      {"no pods", {}, {}},
      {"managed-by with a value",
       {pod("m", {{"app.kubernetes.io/managed-by", "operator"}}, {claim("data")})},
       {}},
      {"managed-by with an empty value",
       {pod("m", {{"app.kubernetes.io/managed-by", ""}}, {claim("data")})},
       {}},
      {"a claim that is not copied is enough", {pod("p", {{"app", "x"}}, {claim("other-claim")})}, {"p"}},
      {"no claim volume", {pod("p", {}, {emptyDir("tmp")})}, {}},
      {"a claim after other volumes", {pod("p", {}, {emptyDir("tmp"), claim("data")})}, {"p"}},
      {"similar labels do not protect",
       {pod("p", {{"app.kubernetes.io/managed", "x"}, {"managed-by", "y"}}, {claim("data")})},
       {"p"}},
      {"three pods",
       {pod("c", {}, {claim("x")}), pod("a", {}, {claim("y")}), pod("b", {}, {claim("x")})},
       {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    auto logger = std::make_shared<test::CapturingLogger>();
    EXPECT_EQ(listPodsToKill(c.pods, logger), c.killed) << c.what;
  }
}

// The label alone decides what is deletable, and input order is kept: idle passes without a claim,
// and only listPodsToKill drops it. The pod kept is left out although it uses the same claim as
// holder.
TEST(PodsToKill, DeletablePodsAreLoggedEvenWithoutAClaim) {
  auto logger = std::make_shared<test::CapturingLogger>();
  const std::vector<k8s::Pod> pods = {pod("kept", {{"app.kubernetes.io/managed-by", "op"}}, {claim("d")}),
                                      pod("idle", {}, {}), pod("holder", {}, {claim("d")})};
  const auto deletable = listDeletablePods(pods, logger);
  ASSERT_EQ(deletable.size(), 2u);
  EXPECT_EQ(deletable[0].metadata.name, "idle");
  EXPECT_EQ(deletable[1].metadata.name, "holder");
  // Compared before listPodsToKill gets the same logger, so these messages come from
  // listDeletablePods alone.
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"No Label 'managed-by' found for pod idle",
                                                          "No Label 'managed-by' found for pod holder"}));
  EXPECT_EQ(listPodsToKill(pods, logger), std::set<std::string>{"holder"});
}

// No keys give "[]" rather than an empty string; the separator stands only between keys.
TEST(PodsToKill, StringifyMapKeys) {
  EXPECT_EQ(stringifyMapKeys({}), "[]");
  EXPECT_EQ(stringifyMapKeys({"a"}), "a");
  EXPECT_EQ(stringifyMapKeys({"a", "b", "c"}), "a, b, c");
}

}  // namespace
}  // namespace vrk::volume
