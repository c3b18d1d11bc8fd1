// A ClusterView for runtime tests: secrets set by the test, claims in a
// temporary folder, and every status the runtime reports kept in order, with
// a wait for the one a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kubesim/runtime/runtime.h"

namespace kubesim::testing {

class RecordingClusterView final : public ClusterView {
 public:
  explicit RecordingClusterView(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}

  void setSecret(const std::string& ns, const std::string& name, nlohmann::json secret) {
    std::lock_guard lock(mutex_);
    secrets_[{ns, name}] = std::move(secret);
  }

  std::optional<nlohmann::json> getSecret(const std::string& ns, const std::string& name) override {
    std::lock_guard lock(mutex_);
    const auto found = secrets_.find({ns, name});
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
  }

  void updatePodStatus(const std::string& ns, const std::string& name,
                       const nlohmann::json& status) override {
    std::lock_guard lock(mutex_);
    statuses_[{ns, name}].push_back(status);
    changed_.notify_all();
  }

  std::filesystem::path volumePath(const std::string& ns, const std::string& claim) override {
    return stateDir_ / "volumes" / ns / claim;
  }

  // Every status reported for the pod so far.
  std::vector<nlohmann::json> statuses(const std::string& ns, const std::string& name) {
    std::lock_guard lock(mutex_);
    return statuses_[{ns, name}];
  }

  // The first reported status that satisfies wanted; nullopt if none came
  // within a minute, which only a hung runtime takes.
  std::optional<nlohmann::json> waitForStatus(const std::string& ns, const std::string& name,
                                              const std::function<bool(const nlohmann::json&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& status : statuses_[{ns, name}]) {
        if (wanted(status)) {
          found = status;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::filesystem::path stateDir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, nlohmann::json> secrets_;
  std::map<std::pair<std::string, std::string>, std::vector<nlohmann::json>> statuses_;
};

}  // namespace kubesim::testing
