// The access reviews' objects and the reading of a rules review: which
// rule allows which request, and how a missing permission is written.
#include <gtest/gtest.h>

#include "api/access_review.h"
#include "api/objects.h"
#include "k8s/access_check.h"

namespace vrk::k8s {
namespace {

// Every request built here is for the namespace team-a. An empty group is Kubernetes' core group,
// and an empty name asks about no particular object.
ResourceAttributes request(std::string verb, std::string group, std::string resource,
                           std::string subresource = "", std::string name = "") {
  return {std::move(verb),        std::move(group), std::move(resource),
          std::move(subresource), "team-a",         std::move(name)};
}

// Checks ruleAllows against one rule and one request at a time. The braces of a rule hold its
// verbs, groups, resources and object names, in that order.
TEST(AccessReviewTest, RulesAllowWhatTheyMatch) {
  struct Case {
    ResourceRule rule;
    ResourceAttributes asked;
    bool allowed;
    const char* why;
  };
  const Case cases[] = {
      {{{"get"}, {""}, {"pods"}, {}}, request("get", "", "pods"), true, "exact"},
      {{{"get"}, {""}, {"pods"}, {}}, request("list", "", "pods"), false, "another verb"},
      {{{"*"}, {""}, {"pods"}, {}}, request("delete", "", "pods"), true, "any verb"},
      {{{"get"}, {"apps"}, {"pods"}, {}}, request("get", "", "pods"), false, "another group"},
      {{{"get"}, {"*"}, {"deployments"}, {}}, request("get", "apps", "deployments"), true, "any group"},
      {{{"create"}, {""}, {"pods"}, {}},
       request("create", "", "pods", "exec"),
       false,
       "a resource does not hold its subresources"},
      {{{"create"}, {""}, {"pods/exec"}, {}},
       request("create", "", "pods"),
       false,
       "a subresource does not hold its resource"},
      {{{"create"}, {""}, {"pods/exec"}, {}}, request("create", "", "pods", "exec"), true, "the subresource"},
      {{{"create"}, {""}, {"pods/*"}, {}}, request("create", "", "pods", "exec"), true, "every subresource"},
      {{{"update"}, {"apps"}, {"*/scale"}, {}},
       request("update", "apps", "deployments", "scale"),
       true,
       "every resource's scale"},
      {{{"get"}, {""}, {"*"}, {}}, request("get", "", "pods", "log"), true, "everything"},
      {{{"get"}, {"coordination.k8s.io"}, {"leases"}, {"vrkctl-run"}},
       request("get", "coordination.k8s.io", "leases", "", "vrkctl-run"),
       true,
       "the named object"},
      {{{"get"}, {"coordination.k8s.io"}, {"leases"}, {"other"}},
       request("get", "coordination.k8s.io", "leases", "", "vrkctl-run"),
       false,
       "another object"},
      {{{"create"}, {"coordination.k8s.io"}, {"leases"}, {"vrkctl-run"}},
       request("create", "coordination.k8s.io", "leases"),
       false,
       "a named rule holds no request of any name"},
  };
  // EXPECT lets the remaining cases run after one has failed, and the case's own words say which
  // it was.
  for (const auto& c : cases) EXPECT_EQ(ruleAllows(c.rule, c.asked), c.allowed) << c.why;
}

// The group follows the resource after a dot and comes before the subresource, as in
// deployments.apps/scale; the core group adds nothing, so pods/exec has no dot. A name is added in
// quotes.
TEST(AccessReviewTest, PermissionsAreWrittenAsKubectlAuthCanITakesThem) {
  EXPECT_EQ(describePermission(request("create", "", "pods", "exec")), "create pods/exec in team-a");
  EXPECT_EQ(describePermission(request("update", "apps", "deployments", "scale")),
            "update deployments.apps/scale in team-a");
  EXPECT_EQ(describePermission(request("get", "coordination.k8s.io", "leases", "", "vrkctl-run")),
            "get leases.coordination.k8s.io \"vrkctl-run\" in team-a");
  // The fifth field is the namespace; left empty, it makes the text end in "in the cluster".
  EXPECT_EQ(describePermission({"list", "project.dravix.io", "projects", "", "", ""}),
            "list projects.project.dravix.io in the cluster");
}

// The whole bodies are compared, so this also pins what is left out: the request has an empty
// group and an empty name, and neither key may appear. The order of keys does not matter to the
// comparison.
TEST(AccessReviewTest, ReviewBodiesAskWhatTheServerExpects) {
  EXPECT_EQ(
      selfSubjectAccessReview(request("create", "", "pods", "exec")),
      nlohmann::json::parse(R"({"apiVersion": "authorization.k8s.io/v1", "kind": "SelfSubjectAccessReview",
              "spec": {"resourceAttributes": {"verb": "create", "resource": "pods", "subresource": "exec",
                                              "namespace": "team-a"}}})"));
  EXPECT_EQ(
      selfSubjectRulesReview("team-a"),
      nlohmann::json::parse(R"({"apiVersion": "authorization.k8s.io/v1", "kind": "SelfSubjectRulesReview",
              "spec": {"namespace": "team-a"}})"));
  // The answer also carries nonResourceRules, which must not disturb the reading. The incomplete
  // flag has to survive, because with it set a permission absent from the rules may still be held.
  const auto status = nlohmann::json::parse(R"({"resourceRules": [{"verbs": ["get"], "apiGroups": [""],
      "resources": ["pods"]}], "nonResourceRules": [{"verbs": ["get"], "nonResourceURLs": ["/api"]}],
      "incomplete": true})")
                          .get<SubjectRulesReviewStatus>();
  // Fatal on a mismatch, since the next line reads the first rule.
  ASSERT_EQ(status.resourceRules.size(), 1u);
  EXPECT_EQ(status.resourceRules[0].resources, std::vector<std::string>{"pods"});
  EXPECT_TRUE(status.incomplete);
}

// Renewing a lease means writing back what was read, so the round trip must keep every digit of
// the times, the zeros of .000001 included, and the resourceVersion by which the server detects a
// concurrent change.
TEST(AccessReviewTest, LeaseIsWrittenWithItsMicroTimes) {
  const auto read = nlohmann::json::parse(R"({"apiVersion": "coordination.k8s.io/v1", "kind": "Lease",
      "metadata": {"name": "vrkctl-run", "namespace": "team-a", "resourceVersion": "17"},
      "spec": {"holderIdentity": "process 4242 on host1, started 2027-01-03T16:55:03Z",
               "leaseDurationSeconds": 60, "acquireTime": "2027-01-03T16:55:03.123456Z",
               "renewTime": "2027-01-03T16:55:23.000001Z", "leaseTransitions": 2}})");
  const Lease lease = read.get<Lease>();
  EXPECT_EQ(lease.spec.leaseDurationSeconds, 60);
  EXPECT_EQ(lease.spec.leaseTransitions, 2);
  EXPECT_EQ(nlohmann::json(lease), read) << "written back as read";
  // A lease with nothing set writes an empty spec: unset fields are left out and not written as
  // zero or null.
  const Lease fresh;
  EXPECT_EQ(nlohmann::json(fresh), nlohmann::json::parse(R"({"apiVersion": "coordination.k8s.io/v1",
      "kind": "Lease", "metadata": {}, "spec": {}})"));
}

}  // namespace
}  // namespace vrk::k8s
