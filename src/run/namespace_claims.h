// One run at a time in each namespace, across hosts and backup paths: a run
// claims every namespace it will change with a Lease of a fixed name before
// its first change, renews the leases while it lasts and deletes them at
// its end, so that no other run deletes its transfer pod or refills its
// claims meanwhile. A holder that died without deleting its lease (killed,
// its host gone) blocks the namespace until the lease's duration has passed
// since its last renewal; the next run then takes the lease over.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/release_before_exit.h"
#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "util/error.h"

namespace vrk::run {

inline constexpr std::string_view runLeaseName = "vrkctl-run";
inline constexpr std::chrono::seconds runLeaseDuration{60};
// Renewed at a third of the duration: two renewals may fail before the
// lease runs out.
inline constexpr std::chrono::seconds runLeaseRenewal{20};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A lease's holder as the other runs name it: "process 4242 on host1,
// started 2027-01-03T16:55:03Z".
std::string holderIdentity(std::string_view host, pid_t pid, std::chrono::system_clock::time_point started);
// This process's, started now.
std::string thisRunIdentity(std::chrono::system_clock::time_point started);

// Whether the lease binds nobody any more: it has no holder, or its last
// renewal (its acquisition when never renewed) lies more than its duration
// before now. A lease without a time or a duration that can be read is
// taken as expired: a run cannot tell when it would end.
bool leaseExpired(const k8s::Lease& lease, std::chrono::system_clock::time_point now);

// The leases of one run, held from claim() until the object goes.
class NamespaceClaims {
 public:
  // Takes the lease of each namespace, in order: creates it, or takes over
  // one that expired. A lease that another run holds, or that another run
  // wrote between this run's reading and writing, fails the claim at once
  // naming its holder ("the namespace team-a is in use by another run:
  // process 4242 on host1, started 2027-01-03T16:55:03Z"); the leases
  // already taken are released.
  static Result<std::unique_ptr<NamespaceClaims>> claim(const k8s::Client& client,
                                                        const std::vector<std::string>& namespaces,
                                                        std::string identity, Clock clock,
                                                        const logger::Logger& logger);

  // Stops renewing and releases every lease.
  ~NamespaceClaims();
  NamespaceClaims(const NamespaceClaims&) = delete;
  NamespaceClaims& operator=(const NamespaceClaims&) = delete;

  // Renews every lease through client. A lease that another run took over
  // meanwhile (the renewals failed for its whole duration) is no longer
  // renewed, with a warning; the first error is returned.
  Status renew(const k8s::Client& client);

  // Renews the leases every interval on a thread of its own, through
  // renewer (a client on connections of its own), until the object goes.
  // Meanwhile a signal that would end the tool at once (one that comes
  // between the copies) ends it only after that thread released the leases.
  Status keepRenewing(k8s::Client renewer, std::chrono::seconds interval);

  // Deletes each lease this run still holds, as it last wrote it (a lease
  // that changed since belongs to another run and stays).
  Status release();

  const std::vector<k8s::Lease>& held() const { return held_; }

 private:
  NamespaceClaims(const k8s::Client& client, std::string identity, Clock clock, logger::Logger logger)
      : client_(client),
        identity_(std::move(identity)),
        clock_(std::move(clock)),
        logger_(std::move(logger)) {}

  Result<k8s::Lease> claimOne(const std::string& ns);
  Status releaseThrough(const k8s::Client& client);
  void stopRenewing();

  const k8s::Client& client_;
  std::string identity_;
  Clock clock_;
  logger::Logger logger_;
  std::vector<k8s::Lease> held_;

  std::unique_ptr<host::ReleaseBeforeExit> releaseBeforeExit_;
  int stopPipe_[2] = {-1, -1};
  std::thread renewer_;
};

}  // namespace vrk::run
