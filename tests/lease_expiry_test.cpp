// When a run's lease no longer holds its namespace, on a clock of the
// test's: a holder killed without releasing blocks the next run for no
// longer than the lease's duration.
#include <gtest/gtest.h>

#include "run/namespace_claims.h"
#include "util/utc_time.h"

namespace vrk::run {
namespace {

using namespace std::chrono;

// The clock's fixed point, 16:55:03 UTC on 3 January 2027; the other times are offsets from it.
const system_clock::time_point renewed = sys_days(year(2027) / January / 3) + 16h + 55min + 3s;

// The acquisition is always 40 s before the fixed point, whatever the renewal says. With an empty
// renewal and 60 s of duration, the lease therefore runs out 20 s after that point.
k8s::Lease leaseRenewedAt(std::string holder, std::string renewTime, std::optional<std::int32_t> duration) {
  k8s::Lease lease;
  lease.spec.holderIdentity = std::move(holder);
  lease.spec.acquireTime = utcMicroTime(renewed - 40s);
  lease.spec.renewTime = std::move(renewTime);
  lease.spec.leaseDurationSeconds = duration;
  return lease;
}

TEST(LeaseExpiryTest, HeldForItsDurationAfterTheLastRenewal) {
  const std::string holder = holderIdentity("host1", 4242, renewed - 40s);
  const std::string last = utcMicroTime(renewed);
  struct Case {
    k8s::Lease lease;
    system_clock::time_point now;
    bool expired;
    const char* why;
  };
  // The end of the duration still counts as held, and one microsecond more does not. Without a
  // renewal, 19 s past the fixed point is 59 s after the acquisition and 21 s is 61 s. A lease
  // with no holder, no usable duration or an unreadable time counts as expired at once, so it
  // cannot block a run forever.
  const Case cases[] = {
      {leaseRenewedAt(holder, last, 60), renewed + 1s, false, "just renewed"},
      {leaseRenewedAt(holder, last, 60), renewed + 60s, false, "at the end of its duration"},
      {leaseRenewedAt(holder, last, 60), renewed + 60s + 1us, true, "past its duration"},
      {leaseRenewedAt(holder, last, 60), renewed - 5s, false, "a clock behind the holder's"},
      {leaseRenewedAt(holder, "", 60), renewed + 19s, false, "never renewed: counted from its acquisition"},
      {leaseRenewedAt(holder, "", 60), renewed + 21s, true, "never renewed, acquired 61 s ago"},
      {leaseRenewedAt("", last, 60), renewed, true, "released: nobody holds it"},
      {leaseRenewedAt(holder, last, std::nullopt), renewed, true, "no duration"},
      {leaseRenewedAt(holder, last, 0), renewed, true, "a duration of zero"},
      {leaseRenewedAt(holder, "yesterday", 60), renewed, true, "a time that cannot be read"},
  };
  for (const auto& c : cases) EXPECT_EQ(leaseExpired(c.lease, c.now), c.expired) << c.why;
}

TEST(LeaseExpiryTest, HolderNamesHostProcessAndStart) {
  // The start is written in UTC and whole seconds.
  EXPECT_EQ(holderIdentity("host1", 4242, renewed), "process 4242 on host1, started 2027-01-03T16:55:03Z");
}

}  // namespace
}  // namespace vrk::run
