/*
 * Keeps the objects in nested maps, and beside them a log of changes, all guarded by one mutex. A
 * change raises the shared counter by one, stamps the new value into the object, appends a copy to
 * the history and wakes the waiters, all under a single lock. The history is therefore sorted by
 * version without duplicates, which the search in eventsAfter relies on. Callers get copies, never
 * references into the maps.
 */
#include "kubesim/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace kubesim {

using nlohmann::json;

namespace {

// Enough history for any watch that starts from a list made moments ago.
constexpr size_t historyLimit = 50000;

// The leading groups come from a hash of resource, namespace and name; the last is the sequence in
// hex, so 26 ends in 00000000001a. Uniqueness rests on that last group. The fixed 4 and 8 give the
// text the form of a version 4 UUID.
std::string makeUid(std::uint64_t sequence, const std::string& resource, const json& object) {
  // Deterministic for a given sequence of requests, unique within a run.
  std::uint64_t hash = 1469598103934665603ull;
  std::string seed =
      resource + "/" + object["metadata"].value("namespace", "") + "/" + object["metadata"].value("name", "");
  for (unsigned char c : seed) hash = (hash ^ c) * 1099511628211ull;
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", static_cast<std::uint32_t>(hash >> 32),
                     static_cast<unsigned>(hash >> 16) & 0xffff, static_cast<unsigned>(hash) & 0xfff,
                     static_cast<unsigned>(hash >> 4) & 0xfff, sequence);
}

}  // namespace

std::string timestampNow() {
  return timestampOf(std::time(nullptr));
}

// Zero gives 1970-01-01T00:00:00Z. gmtime_r fills the local tm, so concurrent calls share no
// buffer.
std::string timestampOf(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The caller must hold mutex_ and have raised resourceVersion_ already, because the event takes
// its version from there. Once the limit is passed, the oldest event drops out.
void Store::record(const char* type, const std::string& resource, const json& object) {
  history_.push_back({resourceVersion_, type, resource, object});
  if (history_.size() > historyLimit) history_.pop_front();
  changed_.notify_all();
}

std::optional<json> Store::create(const std::string& resource, json object) {
  std::lock_guard lock(mutex_);
  json& metadata = object["metadata"];
  Key key{metadata.value("namespace", ""), metadata.value("name", "")};
  auto& objects = objects_[resource];
  if (objects.contains(key)) return std::nullopt;
  // Raised only after the duplicate check, so a refused create leaves no gap, and before makeUid,
  // which takes the new number as its sequence. A uid or creationTimestamp that came with the
  // object is kept.
  ++resourceVersion_;
  if (!metadata.contains("uid")) metadata["uid"] = makeUid(resourceVersion_, resource, object);
  if (!metadata.contains("creationTimestamp")) metadata["creationTimestamp"] = timestampNow();
  metadata["resourceVersion"] = std::to_string(resourceVersion_);
  objects.emplace(key, object);
  record("ADDED", resource, object);
  return object;
}

std::optional<json> Store::get(const std::string& resource, const std::string& ns,
                               const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto byResource = objects_.find(resource);
  if (byResource == objects_.end()) return std::nullopt;
  auto found = byResource->second.find({ns, name});
  if (found == byResource->second.end()) return std::nullopt;
  return found->second;
}

std::vector<json> Store::list(const std::string& resource, const std::string& ns) const {
  std::lock_guard lock(mutex_);
  std::vector<json> items;
  auto byResource = objects_.find(resource);
  if (byResource == objects_.end()) return items;
  for (const auto& [key, object] : byResource->second) {
    if (ns.empty() || key.first == ns) items.push_back(object);
  }
  return items;
}

std::optional<json> Store::update(const std::string& resource, const std::string& ns, const std::string& name,
                                  const Mutation& mutate) {
  std::lock_guard lock(mutex_);
  auto byResource = objects_.find(resource);
  if (byResource == objects_.end()) return std::nullopt;
  auto found = byResource->second.find({ns, name});
  if (found == byResource->second.end()) return std::nullopt;
  // mutate works on a copy, so edits made before it returns false or throws are lost. It runs
  // under the lock and must not call back into this store, as the mutex is not recursive. An equal
  // result raises no version and wakes nobody.
  json changed = found->second;
  if (!mutate(changed) || changed == found->second) return found->second;
  ++resourceVersion_;
  changed["metadata"]["resourceVersion"] = std::to_string(resourceVersion_);
  found->second = changed;
  record("MODIFIED", resource, changed);
  return changed;
}

std::optional<json> Store::remove(const std::string& resource, const std::string& ns,
                                  const std::string& name) {
  std::lock_guard lock(mutex_);
  auto byResource = objects_.find(resource);
  if (byResource == objects_.end()) return std::nullopt;
  auto found = byResource->second.find({ns, name});
  if (found == byResource->second.end()) return std::nullopt;
  // Moved out first, since erase destroys the stored value. The deletion takes a version of its
  // own, so watchers see it as newer than the object's last change.
  json removed = std::move(found->second);
  byResource->second.erase(found);
  ++resourceVersion_;
  removed["metadata"]["resourceVersion"] = std::to_string(resourceVersion_);
  record("DELETED", resource, removed);
  return removed;
}

std::uint64_t Store::resourceVersion() const {
  std::lock_guard lock(mutex_);
  return resourceVersion_;
}

std::vector<StoreEvent> Store::eventsAfter(std::uint64_t after, Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Comparing with a snapshot of the counter lets one wake() release all current waiters, while
  // earlier calls do not count.
  std::uint64_t wakeups = wakeups_;
  changed_.wait_until(lock, deadline, [&] { return resourceVersion_ > after || wakeups_ != wakeups; });
  // With versions 5, 7 and 8 held and after 7, only 8 is returned; after a timeout without changes
  // the result is empty.
  auto first = std::ranges::upper_bound(history_, after, {}, &StoreEvent::resourceVersion);
  return std::vector<StoreEvent>(first, history_.end());
}

void Store::waitForChange(std::uint64_t after, Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  std::uint64_t wakeups = wakeups_;
  changed_.wait_until(lock, deadline, [&] { return resourceVersion_ > after || wakeups_ != wakeups; });
}

void Store::wake() {
  // Taking the lock keeps the wake from falling between a waiter's check and its sleep.
  std::lock_guard lock(mutex_);
  ++wakeups_;
  changed_.notify_all();
}

}  // namespace kubesim
