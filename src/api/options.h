// Option records of API calls and their wire form.
//
// Empty fields are not sent, so default options add nothing to a request.
// Query parameters come out sorted by name, as the standard client sends them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vrk::k8s {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct GetOptions {
  std::string resourceVersion;
};

struct ListOptions {
  std::string labelSelector;
  std::string fieldSelector;
  bool watch = false;
  bool allowWatchBookmarks = false;
  std::string resourceVersion;
  std::string resourceVersionMatch;
  std::optional<std::int64_t> timeoutSeconds;
  std::int64_t limit = 0;
  std::string continue_;
};

struct CreateOptions {
  std::vector<std::string> dryRun;
  std::string fieldManager;
  std::string fieldValidation;
};

using UpdateOptions = CreateOptions;

struct PatchOptions {
  std::vector<std::string> dryRun;
  std::optional<bool> force;
  std::string fieldManager;
  std::string fieldValidation;
};

struct Preconditions {
  std::optional<std::string> uid;
  std::optional<std::string> resourceVersion;
};

// Travels as the request body of a deletion.
struct DeleteOptions {
  std::optional<std::int64_t> gracePeriodSeconds;
  std::optional<Preconditions> preconditions;
  std::optional<std::string> propagationPolicy;
  std::vector<std::string> dryRun;
};

struct PodLogOptions {
  std::string container;
  bool follow = false;
  bool previous = false;
  std::optional<std::int64_t> sinceSeconds;
  std::string sinceTime;
  bool timestamps = false;
  std::optional<std::int64_t> tailLines;
  std::optional<std::int64_t> limitBytes;
};

QueryParams toQuery(const GetOptions& options);
QueryParams toQuery(const ListOptions& options);
QueryParams toQuery(const CreateOptions& options);
QueryParams toQuery(const PatchOptions& options);
QueryParams toQuery(const PodLogOptions& options);

void to_json(nlohmann::json& j, const DeleteOptions& options);

}  // namespace vrk::k8s
