// The simulated cluster's state and the life cycle of its objects: creation
// with the API server's checks, deletion with grace periods and finalizers,
// and the claims' folders on disk. It is also the runtime's view of the
// cluster. API handlers, controllers and the scenario loader all change
// objects through it, so the rules hold whoever acts.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kubesim/api_error.h"
#include "kubesim/resource_types.h"
#include "kubesim/runtime/runtime.h"
#include "kubesim/store.h"

namespace kubesim {

struct Settings {
  // How long a gracefully deleted pod (or a namespace) stays Terminating.
  std::chrono::milliseconds terminationDelay{300};
  // Claims of these storage classes stay Pending.
  std::set<std::string> pendingStorageClasses;
  std::string serverVersion = "v1.31.4";
};

// How a new claim comes to life.
struct ClaimSetup {
  // Keep the files of a folder left by an earlier run (scenario claims), or
  // start empty (claims that clients create).
  enum class Folder { empty, keepExisting } folder = Folder::empty;
  // Bound at once, or Pending for good.
  enum class Binding { bound, pending } binding = Binding::bound;
};

struct ObjectRef {
  std::string resource;  // store key: GroupResource::qualified()
  std::string ns;
  std::string name;
  auto operator<=>(const ObjectRef&) const = default;
};

class Cluster final : public ClusterView {
 public:
  using Clock = std::chrono::steady_clock;

  Cluster(std::filesystem::path stateDir, Settings settings);

  // The runtime is made after the cluster, since it needs this view.
  void attachRuntime(Runtime* runtime) { runtime_ = runtime; }
  Runtime* runtime() const { return runtime_; }
  Store& store() { return store_; }
  const Settings& settings() const { return settings_; }

  // Validates, defaults and stores a new object posted to ns under version.
  ApiResult<nlohmann::json> create(const ResourceType& type, const std::string& version,
                                   const std::string& ns, nlohmann::json object, ClaimSetup claim = {});
  // Deletes like the API server: the answer is the object when it lingers
  // (a terminating pod, a claim still in use) or a success Status.
  // gracePeriodSeconds is the client's option, if any.
  ApiResult<nlohmann::json> remove(const ResourceType& type, const std::string& ns, const std::string& name,
                                   std::optional<long> gracePeriodSeconds);
  // Removes an object from the store at once, with its side effects.
  void removeNow(const ResourceType& type, const std::string& ns, const std::string& name);

  bool namespaceIsActive(const std::string& ns);
  // True when a pod that still runs (or may run) mounts the claim.
  bool claimInUse(const std::string& ns, const std::string& claim);

  // Objects whose removal is due by now; and when the next one is due.
  std::vector<ObjectRef> takeDueRemovals(Clock::time_point now);
  std::optional<Clock::time_point> nextRemoval();

  // ClusterView
  std::optional<nlohmann::json> getSecret(const std::string& ns, const std::string& name) override;
  void updatePodStatus(const std::string& ns, const std::string& name, const nlohmann::json& status) override;
  std::filesystem::path volumePath(const std::string& ns, const std::string& claim) override;

 private:
  ApiResult<nlohmann::json> removePod(const std::string& ns, const std::string& name,
                                      std::optional<long> gracePeriodSeconds);
  ApiResult<nlohmann::json> removeClaim(const std::string& ns, const std::string& name);
  ApiResult<nlohmann::json> removeNamespace(const std::string& name);
  void setUpClaim(const std::string& ns, const std::string& name, ClaimSetup setup);
  void scheduleRemoval(ObjectRef ref, Clock::time_point when);
  void stopPod(const std::string& ns, const std::string& name);

  std::filesystem::path stateDir_;
  Settings settings_;
  Store store_;
  Runtime* runtime_ = nullptr;
  std::mutex removalsMutex_;
  std::map<ObjectRef, Clock::time_point> removals_;
};

}  // namespace kubesim
