// A run's leases on its namespaces against the simulator: taken, renewed and
// released, refused while another run holds them, taken over once they
// expired, and never taken or deleted over another run's write.
#include <gtest/gtest.h>

#include "run/namespace_claims.h"
#include "support/sim_client.h"
#include "util/utc_time.h"

namespace vrk::run {
namespace {

using namespace std::chrono;

class NamespaceClaimsTest : public test::SimClientSuite {
 protected:
  void SetUp() override {
    SimClientSuite::SetUp();
    auto made = logger::New();
    ASSERT_TRUE(made);
    logger_ = *made;
  }

  static std::optional<k8s::Lease> lease(const std::string& ns) {
    auto found = client().GetLease(ns, std::string(runLeaseName));
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::nullopt;
  }

  // A lease as another run left it, renewed last at renewed.
  static void leaveLease(const std::string& ns, const std::string& holder, system_clock::time_point renewed) {
    k8s::Lease left;
    left.metadata.name = std::string(runLeaseName);
    left.metadata.namespace_ = ns;
    left.spec.holderIdentity = holder;
    left.spec.leaseDurationSeconds = 60;
    left.spec.acquireTime = left.spec.renewTime = utcMicroTime(renewed);
    ASSERT_TRUE(client().CreateLease(left));
  }

  static void forget(const std::string& ns) {
    if (auto found = lease(ns)) {
      ASSERT_TRUE(
          client().DeleteLeaseIfUnchanged(ns, std::string(runLeaseName), found->metadata.resourceVersion));
    }
  }

  Result<std::unique_ptr<NamespaceClaims>> claim(const std::vector<std::string>& namespaces,
                                                 const std::string& identity,
                                                 Clock clock = system_clock::now) {
    return NamespaceClaims::claim(client(), namespaces, identity, std::move(clock), logger_);
  }

  logger::Logger logger_;
};

const std::string first = "process 4242 on host1, started 2027-01-03T16:55:03Z";

TEST_F(NamespaceClaimsTest, SecondRunIsRefusedNamingTheFirstUntilTheFirstReleases) {
  auto held = claim({"claims", "no-claims"}, first);
  ASSERT_TRUE(held) << held.error().message();
  const auto taken = lease("no-claims");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->spec.holderIdentity, first);
  EXPECT_EQ(taken->spec.leaseDurationSeconds, 60);
  EXPECT_EQ(taken->spec.acquireTime, taken->spec.renewTime);
  EXPECT_TRUE(parseUtcTime(taken->spec.renewTime));

  // The second run takes apps first, then meets the first run's lease.
  auto refused = claim({"apps", "no-claims"}, "process 5 on host2, started 2027-01-03T17:00:00Z");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the namespace no-claims is in use by another run: " + first);
  EXPECT_EQ(lease("apps"), std::nullopt) << "what the refused run took is given back";

  held->reset();
  EXPECT_EQ(lease("claims"), std::nullopt);
  EXPECT_EQ(lease("no-claims"), std::nullopt);
}

TEST_F(NamespaceClaimsTest, RenewalMovesTheRenewTimeOnly) {
  auto now = system_clock::now();
  auto held = claim({"claims"}, first, [&] { return now; });
  ASSERT_TRUE(held);
  const auto taken = lease("claims");
  now += 20s;
  ASSERT_TRUE((*held)->renew(client()));
  const auto renewed = lease("claims");
  ASSERT_TRUE(taken && renewed);
  EXPECT_EQ(renewed->spec.renewTime, utcMicroTime(now));
  EXPECT_EQ(renewed->spec.acquireTime, taken->spec.acquireTime);
  EXPECT_EQ(renewed->spec.holderIdentity, first);
  EXPECT_NE(renewed->metadata.resourceVersion, taken->metadata.resourceVersion);
  held->reset();
  EXPECT_EQ(lease("claims"), std::nullopt) << "released as last renewed";
}

// A holder killed without releasing (SIGKILL) leaves its lease: it blocks
// the namespace until its duration has passed since its last renewal.
TEST_F(NamespaceClaimsTest, KilledHoldersLeaseBlocksForItsDurationThenIsTakenOver) {
  const std::string killed = "process 9 on host3, started 2027-01-03T16:00:00Z";
  leaveLease("apps", killed, system_clock::now() - 30s);
  auto blocked = claim({"apps"}, first);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "the namespace apps is in use by another run: " + killed);
  forget("apps");

  leaveLease("apps", killed, system_clock::now() - 61s);
  auto held = claim({"apps"}, first);
  ASSERT_TRUE(held) << held.error().message();
  const auto taken = lease("apps");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->spec.holderIdentity, first);
  EXPECT_EQ(taken->spec.leaseTransitions, 1);
  held->reset();
  EXPECT_EQ(lease("apps"), std::nullopt);
}

// Two runs that find one expired lease: the one whose update comes second
// is refused by the lease's resourceVersion, and names the other.
TEST_F(NamespaceClaimsTest, RunOutrunBetweenReadingAndWritingTheLeaseNamesTheWinner) {
  leaveLease("exists", "process 9 on host3, started 2027-01-03T16:00:00Z", system_clock::now() - 120s);
  const std::string winner = "process 7 on host4, started 2027-01-03T17:01:00Z";
  // The clock is read between the run's reading and its writing.
  const Clock meanwhile = [&] {
    if (auto found = lease("exists"); found && found->spec.holderIdentity != winner) {
      k8s::Lease taken = *found;
      taken.spec.holderIdentity = winner;
      taken.spec.renewTime = utcMicroTime(system_clock::now());
      EXPECT_TRUE(client().UpdateLease(taken));
    }
    return system_clock::now();
  };
  auto refused = claim({"exists"}, first, meanwhile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the namespace exists is in use by another run: " + winner);
  ASSERT_TRUE(lease("exists"));
  EXPECT_EQ(lease("exists")->spec.holderIdentity, winner);
  forget("exists");
}

TEST_F(NamespaceClaimsTest, LeaseTakenOverByAnotherRunIsNeitherRenewedNorDeleted) {
  auto held = claim({"no-apps"}, first);
  ASSERT_TRUE(held);
  k8s::Lease taken = *lease("no-apps");
  taken.spec.holderIdentity = "process 7 on host4, started 2027-01-03T17:01:00Z";
  ASSERT_TRUE(client().UpdateLease(taken));
  EXPECT_FALSE((*held)->renew(client()));
  held->reset();
  ASSERT_TRUE(lease("no-apps"));
  EXPECT_EQ(lease("no-apps")->spec.holderIdentity, taken.spec.holderIdentity);
  forget("no-apps");
}

}  // namespace
}  // namespace vrk::run
