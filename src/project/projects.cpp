/*
 * Carries out each typed project operation as one HTTP request through the group's REST client. An
 * operation builds its path first, then encodes its body if it has one, then sends, and the first
 * step that fails returns its error, so a bad name or an unencodable record sends nothing. Replies
 * that hold a project or a list are decoded into the typed record, while the two deletions drop
 * theirs. Watch differs: it streams, cuts the bytes into lines, and passes each decoded event to
 * the caller's sink.
 */
#include "project/projects.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/api_path.h"
#include "api/json_fields.h"
#include "project/codec.h"
#include "util/json_body.h"

namespace vrk::k8s::project {
namespace {

constexpr std::size_t watchChunk = 64 * 1024;

// Carries the error of one result type over to a function that returns another. Call it only after
// the result was found to have failed, since a successful one holds no error to read.
template <class T>
std::unexpected<Error> failWith(const Result<T>& result) {
  return std::unexpected(result.error());
}

// The typed operations always address the cluster-wide collection.
ResourceLocation projectsOf(const GroupRestClient& client) {
  return {client.versionedApiPath(), "projects", Scope::cluster};
}

// A request whose list options carry timeoutSeconds ends after that long.
Request withListTimeout(Request request, const ListOptions& options) {
  // An absent, zero or negative timeoutSeconds leaves the timeout that makeRequest gave the
  // request.
  if (options.timeoutSeconds && *options.timeoutSeconds > 0)
    request.timeout = std::chrono::seconds(*options.timeoutSeconds);
  return request;
}

// Reads one event into out; an ERROR event gives the error its Status
// carries. Fields of the wrong type throw, which the caller turns into an
// error: this runs inside libcurl's callback, where nothing may escape.
Status readWatchEvent(const nlohmann::json& j, WatchEvent& out) {
  if (!j.is_object()) return fail("cannot decode a watch event: not an object");
  readField(j, "type", out.type);
  // The contains check is needed because operator[] on a const json requires the key to exist. An
  // event without an object is read as if it carried an empty one, so an ERROR event then gives an
  // empty message and code 0.
  const auto object = j.contains("object") ? j["object"] : nlohmann::json::object();
  if (out.type == "ERROR") {
    std::string message;
    int code = 0;
    readField(object, "message", message);
    readField(object, "code", code);
    return std::unexpected(Error(message, Error::Kind::apiStatus, code));
  }
  // decodeProject takes text, so the parsed object is written out again; watched projects thereby
  // pass through the same decoder as those from Get.
  auto project = decodeProject(object.dump());
  if (!project) return failWith(project);
  out.object = std::move(*project);
  return {};
}

// Reads one line of a watch stream into event.
Status decodeWatchLine(std::string_view line, WatchEvent& event) {
  try {
    // Both the parse and the field reads stay inside the try: malformed text and wrongly typed
    // fields throw exceptions derived from the one caught below.
    return readWatchEvent(nlohmann::json::parse(line), event);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("cannot decode a watch event: ") + e.what());
  }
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
  // Reached only by a value outside the four enumerators, as each of those returns from the
  // switch.
  return "application/json";
}

Result<Project> projects::Get(const CallContext&, const std::string& name, const GetOptions& options) const {
  auto path = objectPath(projectsOf(client_), "", name);
  if (!path) return failWith(path);
  auto body = client_.http().call(makeRequest("GET", *path, toQuery(options)));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Result<ProjectList> projects::List(const CallContext&, const ListOptions& options) const {
  auto path = collectionPath(projectsOf(client_), "");
  if (!path) return failWith(path);
  auto body = client_.http().call(withListTimeout(makeRequest("GET", *path, toQuery(options)), options));
  if (!body) return failWith(body);
  return decodeProjectList(*body);
}

Status projects::Watch(const CallContext&, const ListOptions& options, const WatchSink& sink) const {
  auto path = collectionPath(projectsOf(client_), "");
  if (!path) return failWith(path);
  // The caller's options are const, so the watch flag is set on a copy, which supplies the query;
  // the timeout comes from the original and is the same in both.
  ListOptions watching = options;
  watching.watch = true;
  // Holds the bytes after the last newline until a later chunk completes the line. If one chunk
  // ends in {"type":"ADD and the next begins with ED", the first finds no newline and stays here,
  // and the event is decoded once its newline arrives. One chunk may also complete several lines,
  // hence the loop.
  std::string pending;
  Status eventStatus;
  auto onChunk = [&](std::string_view chunk) {
    pending.append(chunk);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A line of only spaces, tabs or carriage returns carries no event and is skipped instead of
      // failing to parse.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      WatchEvent event;
      eventStatus = decodeWatchLine(line, event);
      // Both cases stop the stream, but only a failed decode or an ERROR event leaves an error in
      // eventStatus; a sink that declines leaves it successful.
      if (!eventStatus || !sink(event)) return false;
    }
    return true;
  };
  auto streamed = client_.http().stream(
      withListTimeout(makeRequest("GET", *path, toQuery(watching)), options), onChunk, watchChunk);
  // Checked before the stream's own result, because the event's error is the reason the callback
  // stopped the transfer and must not be hidden by what stream reports.
  if (!eventStatus) return eventStatus;
  return streamed;
}

Result<Project> projects::Create(const CallContext&, const Project& project,
                                 const CreateOptions& options) const {
  auto path = collectionPath(projectsOf(client_), "");
  if (!path) return failWith(path);
  auto encoded = jsonBody(nlohmann::json(project));
  if (!encoded) return failWith(encoded);
  auto body = client_.http().call(makeRequest("POST", *path, toQuery(options), std::move(*encoded)));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Result<Project> projects::Update(const CallContext&, const Project& project,
                                 const UpdateOptions& options) const {
  // The object to replace is chosen by the name inside the project itself; there is no separate
  // name argument that could disagree with it.
  auto path = objectPath(projectsOf(client_), "", project.metadata.name);
  if (!path) return failWith(path);
  auto encoded = jsonBody(nlohmann::json(project));
  if (!encoded) return failWith(encoded);
  auto body = client_.http().call(makeRequest("PUT", *path, toQuery(options), std::move(*encoded)));
  if (!body) return failWith(body);
  return decodeProject(*body);
}

Status projects::Delete(const CallContext&, const std::string& name, const DeleteOptions& options) const {
  auto path = objectPath(projectsOf(client_), "", name);
  if (!path) return failWith(path);
  auto encoded = jsonBody(nlohmann::json(options));
  if (!encoded) return failWith(encoded);
  // The options are already in the body, so the query is left empty.
  auto body = client_.http().call(makeRequest("DELETE", *path, {}, std::move(*encoded)));
  if (!body) return failWith(body);
  return {};
}

Status projects::DeleteCollection(const CallContext&, const DeleteOptions& options,
                                  const ListOptions& listOptions) const {
  auto path = collectionPath(projectsOf(client_), "");
  if (!path) return failWith(path);
  auto encoded = jsonBody(nlohmann::json(options));
  if (!encoded) return failWith(encoded);
  // The two option records part here: listOptions form the query and set the timeout, while the
  // delete options travel in the body.
  auto body = client_.http().call(
      withListTimeout(makeRequest("DELETE", *path, toQuery(listOptions), std::move(*encoded)), listOptions));
  if (!body) return failWith(body);
  return {};
}

Result<Project> projects::Patch(const CallContext&, const std::string& name, PatchType type,
                                const std::string& data, const PatchOptions& options,
                                const std::vector<std::string>& subresources) const {
  // Checked one by one before joining, since the joined text no longer shows where one subresource
  // ends: "a" and "b" become "a/b", and an empty list gives an empty string.
  for (const auto& subresource : subresources) {
    if (auto valid = checkSegment("subresource", subresource); !valid) return std::unexpected(valid.error());
  }
  auto path = objectPath(projectsOf(client_), "", name, fmt::format("{}", fmt::join(subresources, "/")));
  if (!path) return failWith(path);
  // The patch is sent exactly as the caller wrote it, without encoding; its format must match
  // type, which alone decides the content type set next.
  auto request = makeRequest("PATCH", *path, toQuery(options), data);
  request.contentType = patchContentType(type);
  auto body = client_.http().call(request);
  if (!body) return failWith(body);
  return decodeProject(*body);
}

}  // namespace vrk::k8s::project
