#include "run/namespace_claims.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "util/errno_text.h"
#include "util/utc_time.h"

namespace vrk::run {
namespace {

constexpr int conflict = 409;

// How long a signal between the copies waits for the leases' release
// before it has its usual effect all the same.
constexpr std::chrono::milliseconds releasePatience{10000};

std::string inUse(const std::string& ns, const std::string& holder) {
  return "the namespace " + ns + " is in use by another run: " + holder;
}

// The error of a write that another run's write beat: names that run when
// the lease can be read again.
Error lostRace(const k8s::Client& client, const std::string& ns, const Error& refused) {
  auto now = client.GetLease(ns, std::string(runLeaseName));
  if (now && *now && !(*now)->spec.holderIdentity.empty())
    return Error(inUse(ns, (*now)->spec.holderIdentity));
  return Error(inUse(ns, "its lease " + std::string(runLeaseName) + " changed: " + refused.message()));
}

// A thread that leaves the signals that interrupt the tool, and the ends of
// its children, to the thread that runs the tool: it is born with them
// blocked, so that none reaches it even in its first instants.
template <class Body>
std::thread threadWithoutSignals(Body body) {
  sigset_t signals, former;
  sigemptyset(&signals);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&signals, signo);
  ::pthread_sigmask(SIG_BLOCK, &signals, &former);
  std::thread thread(std::move(body));
  ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  return thread;
}

}  // namespace

std::string holderIdentity(std::string_view host, pid_t pid, std::chrono::system_clock::time_point started) {
  return "process " + std::to_string(pid) + " on " + std::string(host) + ", started " + utcTime(started);
}

std::string thisRunIdentity(std::chrono::system_clock::time_point started) {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return holderIdentity(host[0] != '\0' ? host : "an unnamed host", ::getpid(), started);
}

bool leaseExpired(const k8s::Lease& lease, std::chrono::system_clock::time_point now) {
  if (lease.spec.holderIdentity.empty()) return true;
  const std::string& last = lease.spec.renewTime.empty() ? lease.spec.acquireTime : lease.spec.renewTime;
  const auto renewed = parseUtcTime(last);
  if (!renewed || !lease.spec.leaseDurationSeconds || *lease.spec.leaseDurationSeconds <= 0) return true;
  return *renewed + std::chrono::seconds(*lease.spec.leaseDurationSeconds) < now;
}

Result<std::unique_ptr<NamespaceClaims>> NamespaceClaims::claim(const k8s::Client& client,
                                                                const std::vector<std::string>& namespaces,
                                                                std::string identity, Clock clock,
                                                                const logger::Logger& logger) {
  std::unique_ptr<NamespaceClaims> claims(
      new NamespaceClaims(client, std::move(identity), std::move(clock), logger));
  for (const auto& ns : namespaces) {
    auto taken = claims->claimOne(ns);
    // The destructor gives back those taken already.
    if (!taken) return std::unexpected(taken.error());
    claims->held_.push_back(std::move(*taken));
  }
  return claims;
}

Result<k8s::Lease> NamespaceClaims::claimOne(const std::string& ns) {
  const std::string name(runLeaseName);
  auto found = client_.GetLease(ns, name);
  if (!found) return std::unexpected(found.error());
  const auto now = clock_();
  k8s::Lease lease;
  if (*found) {
    if (!leaseExpired(**found, now)) return fail(inUse(ns, (*found)->spec.holderIdentity));
    lease = std::move(**found);
    if (!lease.spec.holderIdentity.empty())
      logger_->Infof("Taking over the lease of %s from a run whose lease expired: %s", ns,
                     lease.spec.holderIdentity);
    ++lease.spec.leaseTransitions;
  } else {
    lease.metadata.name = name;
    lease.metadata.namespace_ = ns;
  }
  lease.spec.holderIdentity = identity_;
  lease.spec.leaseDurationSeconds = static_cast<std::int32_t>(runLeaseDuration.count());
  lease.spec.acquireTime = lease.spec.renewTime = utcMicroTime(now);
  auto written = *found ? client_.UpdateLease(lease) : client_.CreateLease(lease);
  if (!written) {
    if (written.error().isApiStatus(conflict)) return std::unexpected(lostRace(client_, ns, written.error()));
    return std::unexpected(written.error());
  }
  return written;
}

Status NamespaceClaims::renew(const k8s::Client& client) {
  Status first;
  for (auto& lease : held_) {
    if (lease.metadata.resourceVersion.empty()) continue;
    k8s::Lease renewed = lease;
    renewed.spec.renewTime = utcMicroTime(clock_());
    auto written = client.UpdateLease(renewed);
    if (written) {
      lease = std::move(*written);
      continue;
    }
    if (written.error().isApiStatus(conflict)) {
      logger_->Warnf("The lease of %s was taken by another run; it is no longer renewed",
                     lease.metadata.namespace_);
      // Never deleted either: it is the other run's now.
      lease.metadata.resourceVersion.clear();
    }
    if (first) first = std::unexpected(written.error());
  }
  return first;
}

Status NamespaceClaims::keepRenewing(k8s::Client renewer, std::chrono::seconds interval) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return fail("cannot create a pipe: " + errnoText(errno));
  releaseBeforeExit_ = std::make_unique<host::ReleaseBeforeExit>(releasePatience);
  if (auto ready = releaseBeforeExit_->ready(); !ready) return ready;
  host::ReleaseBeforeExit* hook = releaseBeforeExit_.get();
  renewer_ = threadWithoutSignals([this, hook, renewer = std::move(renewer), interval] {
    for (;;) {
      struct pollfd wake[2] = {{stopPipe_[0], POLLIN, 0}, {hook->fd(), POLLIN, 0}};
      const int ready = ::poll(wake, 2, static_cast<int>(std::chrono::milliseconds(interval).count()));
      if (ready < 0 && errno == EINTR) continue;
      if (wake[0].revents != 0) return;
      if (wake[1].revents != 0) {
        // The run's thread waits in the signal's handler meanwhile.
        [[maybe_unused]] const Status released = releaseThrough(renewer);
        hook->released();
        return;
      }
      if (auto renewed = renew(renewer); !renewed)
        logger_->Warnf("Cannot renew the leases of this run: %s", renewed.error().message());
    }
  });
  return {};
}

void NamespaceClaims::stopRenewing() {
  if (renewer_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], &byte, 1);
    renewer_.join();
  }
  // From here on a signal has its usual effect at once again.
  releaseBeforeExit_.reset();
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Status NamespaceClaims::release() {
  stopRenewing();
  return releaseThrough(client_);
}

Status NamespaceClaims::releaseThrough(const k8s::Client& client) {
  Status first;
  for (auto& lease : held_) {
    if (lease.metadata.resourceVersion.empty()) continue;
    auto deleted = client.DeleteLeaseIfUnchanged(lease.metadata.namespace_, lease.metadata.name,
                                                 lease.metadata.resourceVersion);
    // A conflict: the lease changed since, so it is another run's.
    if (deleted || deleted.error().isApiStatus(conflict)) {
      lease.metadata.resourceVersion.clear();
      continue;
    }
    if (first) first = deleted;
  }
  return first;
}

NamespaceClaims::~NamespaceClaims() {
  if (auto released = release(); !released)
    logger_->Warnf("Cannot release the leases of this run (they expire within %d s): %s",
                   static_cast<int>(runLeaseDuration.count()), released.error().message());
}

}  // namespace vrk::run
