// The object store: every object the simulated cluster holds, by resource,
// namespace and name, with a cluster-wide resourceVersion counter and the
// history of changes that watches replay. Thread-safe; no call blocks on
// anything but the store's own lock, except waitForChange.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kubesim {

struct StoreEvent {
  std::uint64_t resourceVersion = 0;
  std::string type;      // "ADDED", "MODIFIED", "DELETED"
  std::string resource;  // the store key of the object's resource
  nlohmann::json object;
};

class Store {
 public:
  using Clock = std::chrono::steady_clock;
  // Changes an object in place; returns false to leave it unchanged.
  using Mutation = std::function<bool(nlohmann::json&)>;

  // Stores a new object and stamps uid, resourceVersion and
  // creationTimestamp. nullopt when one of that name exists.
  std::optional<nlohmann::json> create(const std::string& resource, nlohmann::json object);
  std::optional<nlohmann::json> get(const std::string& resource, const std::string& ns,
                                    const std::string& name) const;
  // Objects ordered by namespace, then name. An empty ns lists every namespace.
  std::vector<nlohmann::json> list(const std::string& resource, const std::string& ns = "") const;
  // Applies mutate to the stored object; a changed object gets a new
  // resourceVersion. nullopt when the object does not exist.
  std::optional<nlohmann::json> update(const std::string& resource, const std::string& ns,
                                       const std::string& name, const Mutation& mutate);
  // Removes the object and returns it as it was last stored.
  std::optional<nlohmann::json> remove(const std::string& resource, const std::string& ns,
                                       const std::string& name);

  std::uint64_t resourceVersion() const;
  // Events newer than after, oldest first; waits until one exists, until the
  // deadline passes or until wake() is called.
  std::vector<StoreEvent> eventsAfter(std::uint64_t after, Clock::time_point deadline) const;
  // Waits until the resourceVersion passes after, the deadline passes or
  // wake() is called.
  void waitForChange(std::uint64_t after, Clock::time_point deadline) const;
  // Wakes everyone waiting in eventsAfter or waitForChange.
  void wake();

 private:
  using Key = std::pair<std::string, std::string>;  // namespace, name
  void record(const char* type, const std::string& resource, const nlohmann::json& object);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::map<Key, nlohmann::json>> objects_;
  std::deque<StoreEvent> history_;
  std::uint64_t resourceVersion_ = 0;
  std::uint64_t wakeups_ = 0;
};

// RFC 3339 time in UTC to the second, as object timestamps are written.
std::string timestampNow();
std::string timestampOf(std::time_t when);

}  // namespace kubesim
