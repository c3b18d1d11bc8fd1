// Leases (coordination.k8s.io/v1) in kubesim and the API's rules for
// concurrent writers that they rely on: a create of a taken name, an update
// or a patch from a stale read, and a delete with preconditions are refused
// with the API server's conflicts; what a holder writes is kept as written.
#include <gtest/gtest.h>

#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// An array with static storage, because a string literal cannot be a template argument itself and
// KubesimSuite takes the scenario as one. The secret serves the case that checks stale writes on a
// kind other than leases.
constexpr char leaseScenario[] = R"(
namespaces:
  - name: team-a
secrets:
  - {namespace: team-a, name: s, stringData: {key: value}}
)";

// The collection's path: creates are posted to it, and "/vrk-run" is appended for requests on the
// one lease.
const std::string leases = "/apis/coordination.k8s.io/v1/namespaces/team-a/leases";

// Two calls differ in nothing but the holder, so a refusal of a second lease comes from its name.
// The times carry six decimals, as Kubernetes' MicroTime does, so a server that rounded them would
// fail the comparison of the spec.
json leaseOf(const std::string& holder) {
  return {{"apiVersion", "coordination.k8s.io/v1"},
          {"kind", "Lease"},
          {"metadata", {{"name", "vrk-run"}, {"namespace", "team-a"}}},
          {"spec",
           {{"holderIdentity", holder},
            {"leaseDurationSeconds", 30},
            {"acquireTime", "2027-01-03T17:00:00.123456Z"},
            {"renewTime", "2027-01-03T17:00:10.654321Z"},
            {"leaseTransitions", 2}}}};
}

// The update and the merge patch from a stale read must both give exactly this message. It names
// the plural resource with its group, then the object.
const char* const modified =
    "Operation cannot be fulfilled on leases.coordination.k8s.io \"vrk-run\": the object has been modified; "
    "please apply your changes to the latest version and try again";

class KubesimLeases : public KubesimSuite<leaseScenario> {
 protected:
  // Each case starts with a fresh lease held by "host-a" and removes it.
  void SetUp() override {
    // This override replaces the base's SetUp, so the base's has to be called explicitly, and
    // before the first request.
    KubesimSuite::SetUp();
    HttpResult created = sim_->request("POST", leases, leaseOf("host-a").dump());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs with an empty
    // lease_.
    ASSERT_EQ(created.status, 201) << created.body;
    lease_ = created.bodyJson();
  }
  // The answer is not checked, because a case may have deleted the lease already. Without
  // preconditions the delete applies to whatever version the case left behind.
  void TearDown() override { sim_->request("DELETE", leases + "/vrk-run"); }

  // The version is an opaque string: the tests compare it for equality or send it back, and never
  // order two of them. The object must have the field, so pass it an object the server returned.
  static std::string versionOf(const json& object) { return object["metadata"]["resourceVersion"]; }

  // The lease as the create answered it, with the server's resourceVersion. Once a case has
  // written the lease again, this copy plays the stale read.
  json lease_;
};

TEST_F(KubesimLeases, WhatTheHolderWroteIsKeptAsWritten) {
  // The answer to the create and a later read are both compared, so a value changed on the way
  // into the store shows up as well as one changed in the answer.
  EXPECT_EQ(lease_["spec"], leaseOf("host-a")["spec"]);
  json read = sim_->request("GET", leases + "/vrk-run").bodyJson();
  EXPECT_EQ(read["spec"], leaseOf("host-a")["spec"]);
  EXPECT_EQ(read["kind"], "Lease");
  CommandResult table = sim_->kubectl({"get", "leases", "-n", "team-a"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // The age depends on the clock, so the comparison ends just before it. The widths follow from
  // the values: "vrk-run" has seven letters and three spaces after it, so "NAME" is followed by
  // six.
  EXPECT_TRUE(table.out.starts_with("NAME      HOLDER   AGE\nvrk-run   host-a   ")) << table.out;
}

TEST_F(KubesimLeases, ATakenNameCannotBeTakenAgain) {
  HttpResult again = sim_->request("POST", leases, leaseOf("host-b").dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.bodyJson()["reason"], "AlreadyExists");
  EXPECT_EQ(again.bodyJson()["message"], "leases.coordination.k8s.io \"vrk-run\" already exists");
  CommandResult kubectl = sim_->kubectl({"create", "-f", "-"}, leaseOf("host-b").dump());
  EXPECT_EQ(kubectl.exitCode, 1);
  EXPECT_EQ(kubectl.err,
            "Error from server (AlreadyExists): error when creating \"STDIN\": leases.coordination.k8s.io "
            "\"vrk-run\" already exists\n");
  // Neither refused create may have replaced the holder.
  EXPECT_EQ(sim_->request("GET", leases + "/vrk-run").bodyJson()["spec"]["holderIdentity"], "host-a");
}

TEST_F(KubesimLeases, AWriteFromAStaleReadIsAConflict) {
  // The copy carries the version from the create, which is still the current one, so this update
  // is accepted and makes lease_ stale.
  json renewed = lease_;
  renewed["spec"]["renewTime"] = "2027-01-03T17:00:20.000001Z";
  HttpResult renewal = sim_->request("PUT", leases + "/vrk-run", renewed.dump());
  ASSERT_EQ(renewal.status, 200) << renewal.body;
  EXPECT_NE(versionOf(renewal.bodyJson()), versionOf(lease_));
  EXPECT_EQ(renewal.bodyJson()["spec"]["renewTime"], "2027-01-03T17:00:20.000001Z");

  // Another holder read the lease before that renewal.
  json takeover = lease_;
  takeover["spec"]["holderIdentity"] = "host-b";
  // A merge patch is checked against a version only if it carries one. Without
  // metadata.resourceVersion it would apply to whatever is stored.
  const std::string patch =
      json{{"metadata", {{"resourceVersion", versionOf(lease_)}}}, {"spec", {{"holderIdentity", "host-b"}}}}
          .dump();
  // Both requests are sent while this array is initialized, one after the other. If the first were
  // accepted by mistake, the check of the holder below would show it.
  const std::pair<const char*, HttpResult> stale[] = {
      {"update", sim_->request("PUT", leases + "/vrk-run", takeover.dump())},
      {"merge patch", sim_->request("PATCH", leases + "/vrk-run", patch, "<admin>",
                                    {"Content-Type: application/merge-patch+json"})},
  };
  for (const auto& [what, answer] : stale) {
    EXPECT_EQ(answer.status, 409) << what;
    EXPECT_EQ(answer.bodyJson()["reason"], "Conflict") << what;
    EXPECT_EQ(answer.bodyJson()["message"], modified) << what;
  }
  EXPECT_EQ(sim_->request("GET", leases + "/vrk-run").bodyJson()["spec"]["holderIdentity"], "host-a");
  // The same patch with the version of the renewal goes through, so the refusals above came from
  // the version and not from the change itself.
  HttpResult current = sim_->request("PATCH", leases + "/vrk-run",
                                     json{{"metadata", {{"resourceVersion", versionOf(renewal.bodyJson())}}},
                                          {"spec", {{"holderIdentity", "host-b"}}}}
                                         .dump(),
                                     "<admin>", {"Content-Type: application/merge-patch+json"});
  EXPECT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(current.bodyJson()["spec"]["holderIdentity"], "host-b");
}

TEST_F(KubesimLeases, AStaleReadConflictsForEveryKind) {
  json secret = sim_->request("GET", "/api/v1/namespaces/team-a/secrets/s").bodyJson();
  json changed = secret;
  // In Kubernetes an update that changes nothing leaves the resourceVersion as it is, so a value
  // is changed here to make the first read stale.
  changed["data"]["key"] = "Y2hhbmdlZA==";
  ASSERT_EQ(sim_->request("PUT", "/api/v1/namespaces/team-a/secrets/s", changed.dump()).status, 200);
  // This patch holds nothing but the old version. It would change no field, and it still has to be
  // refused.
  HttpResult stale = sim_->request("PATCH", "/api/v1/namespaces/team-a/secrets/s",
                                   json{{"metadata", {{"resourceVersion", versionOf(secret)}}}}.dump(),
                                   "<admin>", {"Content-Type: application/merge-patch+json"});
  EXPECT_EQ(stale.status, 409);
  // A resource of the core group stands without a group suffix: "secrets", where a lease is
  // "leases.coordination.k8s.io".
  EXPECT_EQ(stale.bodyJson()["message"],
            "Operation cannot be fulfilled on secrets \"s\": the object has been modified; please apply your "
            "changes to the latest version and try again");
}

TEST_F(KubesimLeases, ADeleteHonoursItsPreconditions) {
  json renewed = lease_;
  renewed["spec"]["renewTime"] = "2027-01-03T17:00:20.000001Z";
  // After this update the lease has the version in now, while lease_ keeps the one before it. The
  // deletes below use both.
  const std::string now = versionOf(sim_->request("PUT", leases + "/vrk-run", renewed.dump()).bodyJson());
  HttpResult stale = sim_->request("DELETE", leases + "/vrk-run",
                                   json{{"preconditions", {{"resourceVersion", versionOf(lease_)}}}}.dump());
  EXPECT_EQ(stale.status, 409);
  // This message names the kind, "Lease.coordination.k8s.io", where the conflict of an update
  // names the plural resource. It gives the version asked for first and the stored one second.
  EXPECT_EQ(
      stale.bodyJson()["message"],
      "Operation cannot be fulfilled on Lease.coordination.k8s.io \"vrk-run\": the ResourceVersion in the "
      "precondition (" +
          versionOf(lease_) + ") does not match the ResourceVersion in record (" + now +
          "). The object might have been modified");
  // The uid alone is enough to refuse the delete, with no version sent.
  HttpResult otherUid =
      sim_->request("DELETE", leases + "/vrk-run", json{{"preconditions", {{"uid", "not-this-one"}}}}.dump());
  EXPECT_EQ(otherUid.status, 409);
  EXPECT_EQ(sim_->request("GET", leases + "/vrk-run").status, 200) << "still there";
  HttpResult current = sim_->request("DELETE", leases + "/vrk-run",
                                     json{{"preconditions", {{"resourceVersion", now}}}}.dump());
  EXPECT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(sim_->request("GET", leases + "/vrk-run").status, 404);
}

TEST_F(KubesimLeases, ALeaseMustLastAndCountItsTransitionsFromZero) {
  json endless = leaseOf("host-b");
  // A name of its own, so that the create cannot fail with 409 for the lease that SetUp made.
  endless["metadata"]["name"] = "endless";
  // Zero is the first value outside the range: a duration must be greater than 0, while
  // leaseTransitions below may be 0 and fails from -1 on.
  endless["spec"]["leaseDurationSeconds"] = 0;
  HttpResult refused = sim_->request("POST", leases, endless.dump());
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.bodyJson()["message"],
            "Lease.coordination.k8s.io \"endless\" is invalid: spec.leaseDurationSeconds: Invalid value: 0: "
            "must be "
            "greater than 0");
  // lease_ is still current in this case, so the answer is the 422 of the validation and not a
  // conflict.
  json backwards = lease_;
  backwards["spec"]["leaseTransitions"] = -1;
  HttpResult update = sim_->request("PUT", leases + "/vrk-run", backwards.dump());
  EXPECT_EQ(update.status, 422);
  EXPECT_EQ(
      update.bodyJson()["message"],
      "Lease.coordination.k8s.io \"vrk-run\" is invalid: spec.leaseTransitions: Invalid value: -1: must be "
      "greater than or equal to 0");
}

}  // namespace
}  // namespace vrk::test
