/*
 * Turns option records into request data: the toQuery overloads build query parameters, and
 * to_json builds the JSON body of a deletion. The add overloads decide by the type of a value what
 * counts as unset and is left out. Nothing here sorts the result, so the order of the calls is the
 * order of the parameters, and a new field belongs at its alphabetical place.
 */
#include "api/options.h"

#include "api/json_fields.h"

namespace vrk::k8s {
namespace {

void add(QueryParams& query, const char* name, const std::string& value) {
  if (!value.empty()) query.emplace_back(name, value);
}

void add(QueryParams& query, const char* name, bool value) {
  if (value) query.emplace_back(name, "true");
}

// A set zero is still sent: tailLines holding 0 gives "0", while an empty optional gives no
// parameter.
void add(QueryParams& query, const char* name, const std::optional<std::int64_t>& value) {
  if (value) query.emplace_back(name, std::to_string(*value));
}

// Repeats the name for each value, so two dryRun values become two parameters.
void add(QueryParams& query, const char* name, const std::vector<std::string>& values) {
  for (const auto& value : values) query.emplace_back(name, value);
}

}  // namespace

QueryParams toQuery(const GetOptions& options) {
  QueryParams query;
  add(query, "resourceVersion", options.resourceVersion);
  return query;
}

QueryParams toQuery(const ListOptions& options) {
  QueryParams query;
  add(query, "allowWatchBookmarks", options.allowWatchBookmarks);
  add(query, "continue", options.continue_);
  add(query, "fieldSelector", options.fieldSelector);
  add(query, "labelSelector", options.labelSelector);
  // Not passed to add, where a plain integer would select the bool overload and a limit of 500
  // would go out as "true".
  if (options.limit != 0) query.emplace_back("limit", std::to_string(options.limit));
  add(query, "resourceVersion", options.resourceVersion);
  add(query, "resourceVersionMatch", options.resourceVersionMatch);
  add(query, "timeoutSeconds", options.timeoutSeconds);
  add(query, "watch", options.watch);
  return query;
}

QueryParams toQuery(const CreateOptions& options) {
  QueryParams query;
  add(query, "dryRun", options.dryRun);
  add(query, "fieldManager", options.fieldManager);
  add(query, "fieldValidation", options.fieldValidation);
  return query;
}

QueryParams toQuery(const PatchOptions& options) {
  QueryParams query;
  add(query, "dryRun", options.dryRun);
  add(query, "fieldManager", options.fieldManager);
  add(query, "fieldValidation", options.fieldValidation);
  // An explicit false is sent too, unlike a plain bool field. Through add, the value would convert
  // to an optional integer and go out as 1 or 0.
  if (options.force) query.emplace_back("force", *options.force ? "true" : "false");
  return query;
}

QueryParams toQuery(const PodLogOptions& options) {
  QueryParams query;
  add(query, "container", options.container);
  add(query, "follow", options.follow);
  add(query, "limitBytes", options.limitBytes);
  add(query, "previous", options.previous);
  add(query, "sinceSeconds", options.sinceSeconds);
  add(query, "sinceTime", options.sinceTime);
  add(query, "tailLines", options.tailLines);
  add(query, "timestamps", options.timestamps);
  return query;
}

void to_json(nlohmann::json& j, const DeleteOptions& options) {
  // Default options thus give {} rather than null.
  j = nlohmann::json::object();
  writeIfSet(j, "gracePeriodSeconds", options.gracePeriodSeconds);
  if (options.preconditions) {
    auto& preconditions = j["preconditions"] = nlohmann::json::object();
    writeIfSet(preconditions, "uid", options.preconditions->uid);
    writeIfSet(preconditions, "resourceVersion", options.preconditions->resourceVersion);
  }
  writeIfSet(j, "propagationPolicy", options.propagationPolicy);
  writeUnlessEmpty(j, "dryRun", options.dryRun);
}

}  // namespace vrk::k8s
