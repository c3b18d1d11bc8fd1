#include "project/projects.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/api_path.h"
#include "api/json_fields.h"
#include "project/codec.h"

namespace vrk::k8s::project {
namespace {

constexpr std::size_t watchChunk = 64 * 1024;

template <class T>
std::unexpected<Error> failWith(const Result<T>& result) {
  return std::unexpected(result.error());
}

// Reads one line of a watch stream into event; an ERROR event gives the
// error its Status carries.
Status decodeWatchLine(std::string_view line, WatchEvent& event) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("cannot decode a watch event: ") + e.what());
  }
  readField(j, "type", event.type);
  const auto object = j.contains("object") ? j["object"] : nlohmann::json::object();
  if (event.type == "ERROR") {
    std::string message;
    int code = 0;
    readField(object, "message", message);
    readField(object, "code", code);
    return std::unexpected(Error(message, Error::Kind::apiStatus, code));
  }
  auto project = decodeProject(object.dump());
  if (!project) return failWith(project);
  event.object = std::move(*project);
  return {};
}

}  // namespace

const char* patchContentType(PatchType type) {
  switch (type) {
    case PatchType::json:
      return "application/json-patch+json";
    case PatchType::merge:
      return "application/merge-patch+json";
    case PatchType::strategicMerge:
      return "application/strategic-merge-patch+json";
    case PatchType::apply:
      return "application/apply-patch+yaml";
  }
  return "application/json";
}

Result<Project> projects::Get(const CallContext&, const std::string& name, const GetOptions& options) const {
  auto path = objectPath({client_.versionedApiPath(), "projects"}, "", name);
  if (!path) return failWith(path);
  auto body = client_.http().call(makeRequest("GET", *path, toQuery(options)));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Result<ProjectList> projects::List(const CallContext&, const ListOptions& options) const {
  auto path = collectionPath({client_.versionedApiPath(), "projects"}, "");
  if (!path) return failWith(path);
  auto body = client_.http().call(makeRequest("GET", *path, toQuery(options)));
  if (!body) return failWith(body);
  return decodeProjectList(*body);
}

Status projects::Watch(const CallContext&, const ListOptions& options, const WatchSink& sink) const {
  auto path = collectionPath({client_.versionedApiPath(), "projects"}, "");
  if (!path) return failWith(path);
  ListOptions watching = options;
  watching.watch = true;
  std::string pending;
  Status eventStatus;
  auto onChunk = [&](std::string_view chunk) {
    pending.append(chunk);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      WatchEvent event;
      eventStatus = decodeWatchLine(line, event);
      if (!eventStatus || !sink(event)) return false;
    }
    return true;
  };
  auto streamed = client_.http().stream(makeRequest("GET", *path, toQuery(watching)), onChunk, watchChunk);
  if (!eventStatus) return eventStatus;
  return streamed;
}

Result<Project> projects::Create(const CallContext&, const Project& project,
                                 const CreateOptions& options) const {
  auto path = collectionPath({client_.versionedApiPath(), "projects"}, "");
  if (!path) return failWith(path);
  auto body =
      client_.http().call(makeRequest("POST", *path, toQuery(options), nlohmann::json(project).dump()));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Result<Project> projects::Update(const CallContext&, const Project& project,
                                 const UpdateOptions& options) const {
  auto path = objectPath({client_.versionedApiPath(), "projects"}, "", project.metadata.name);
  if (!path) return failWith(path);
  auto body =
      client_.http().call(makeRequest("PUT", *path, toQuery(options), nlohmann::json(project).dump()));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Status projects::Delete(const CallContext&, const std::string& name, const DeleteOptions& options) const {
  auto path = objectPath({client_.versionedApiPath(), "projects"}, "", name);
  if (!path) return failWith(path);
  auto body = client_.http().call(makeRequest("DELETE", *path, {}, nlohmann::json(options).dump()));
  if (!body) return failWith(body);
  return {};
}

Status projects::DeleteCollection(const CallContext&, const DeleteOptions& options,
                                  const ListOptions& listOptions) const {
  auto path = collectionPath({client_.versionedApiPath(), "projects"}, "");
  if (!path) return failWith(path);
  auto body =
      client_.http().call(makeRequest("DELETE", *path, toQuery(listOptions), nlohmann::json(options).dump()));
  if (!body) return failWith(body);
  return {};
}

Result<Project> projects::Patch(const CallContext&, const std::string& name, PatchType type,
                                const std::string& data, const PatchOptions& options,
                                const std::vector<std::string>& subresources) const {
  for (const auto& subresource : subresources) {
    if (auto valid = checkSegment("subresource", subresource); !valid) return std::unexpected(valid.error());
  }
  auto path = objectPath({client_.versionedApiPath(), "projects"}, "", name,
                         fmt::format("{}", fmt::join(subresources, "/")));
  if (!path) return failWith(path);
  auto request = makeRequest("PATCH", *path, toQuery(options), data);
  request.contentType = patchContentType(type);
  auto body = client_.http().call(request);
  if (!body) return failWith(body);
  return decodeProject(*body);
}

}  // namespace vrk::k8s::project
