/*
 * Turns a resolved resource request into a call on the cluster or its store and the outcome into
 * an HTTP reply. Creation and deletion go through the cluster, while reads and updates use the
 * store directly. Updates do their work inside a callback that edits the stored object: it returns
 * false when nothing is to be written and leaves any refusal in a variable outside. PUT and PATCH
 * meet in one replacement step that guards the fields clients may not change. Objects are stamped
 * with the requested API version on their way out.
 */
#include "kubesim/resource_handlers.h"

#include <fmt/format.h>

#include "kubesim/object_defaults.h"
#include "kubesim/objects.h"
#include "kubesim/selectors.h"

namespace kubesim {

using nlohmann::json;

namespace {

// Fields of metadata that only the server sets.
const char* const serverMetadata[] = {
    "name",      "namespace", "uid", "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds",
    "generation"};

// Parsing runs with exceptions off, so malformed or empty text comes back as a discarded value and
// is refused here. Valid JSON that is not an object, such as a list, is refused as well, which
// lets callers look up keys freely.
ApiResult<json> parseBody(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(badRequest("the body of the request could not be decoded as a JSON object"));
  return parsed;
}

// Drops parameters, so "application/json; charset=utf-8" compares as "application/json". Without a
// semicolon, find returns npos and the whole string is kept.
std::string mediaType(const std::string& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

// Applies a patch of the given media type to target.
ApiResult<json> applyPatch(const json& target, const std::string& body, const std::string& contentType) {
  std::string type = mediaType(contentType);
  json patch = json::parse(body, nullptr, false);
  if (patch.is_discarded()) return std::unexpected(badRequest("the patch could not be decoded as JSON"));
  // Both merge types follow the same rule: objects merge key by key, null removes a key, and a
  // list replaces the stored list as a whole.
  if (type == "application/merge-patch+json" || type == "application/strategic-merge-patch+json") {
    if (!patch.is_object()) return std::unexpected(badRequest("a merge patch must be a JSON object"));
    json patched = target;
    patched.merge_patch(patch);
    return patched;
  }
  if (type == "application/json-patch+json") {
    try {
      // The library reports a malformed operation, a missing path or a failed test by throwing. It
      // patches a copy, so the target is unchanged when that happens.
      return target.patch(patch);
    } catch (const json::exception& error) {
      return std::unexpected(
          ApiError{422, "Invalid", std::string("the JSON patch failed: ") + error.what(), "", "", ""});
    }
  }
  return std::unexpected(unsupportedMediaType(contentType));
}

// Namespaces are recognised by address, so type must be the registry's own object and not a copy
// of it.
bool keepsStatus(const ResourceType& type) {
  return type.hasSubresource("status") || &type == &types::namespaces();
}

// The stored object after a client's full replacement: server-owned fields stay.
json merged(const json& current, json next, const ResourceType& type, bool keepStatus) {
  // The stored apiVersion wins over the one in the body, so writing through another served version
  // does not change how the object is stored; the reply gets the requested version later.
  next["kind"] = current["kind"];
  next["apiVersion"] = current["apiVersion"];
  // Metadata that is missing or not an object becomes an empty one, since the loop below indexes
  // into it.
  if (!next["metadata"].is_object()) next["metadata"] = json::object();
  for (const char* field : serverMetadata) {
    // Fields the stored object lacks are erased from the client's version, not just left alone;
    // otherwise a client could add a deletionTimestamp to a live object. Metadata outside the
    // list, such as labels and annotations, is the client's to change.
    if (current["metadata"].contains(field))
      next["metadata"][field] = current["metadata"][field];
    else
      next["metadata"].erase(field);
  }
  // A status sent with the main resource is ignored in favour of the stored one; it changes
  // through updateStatus instead.
  if (keepStatus && keepsStatus(type)) {
    if (current.contains("status"))
      next["status"] = current["status"];
    else
      next.erase("status");
  }
  // Generation counts changes of spec only: at generation 3 a new label leaves 3, a new image
  // gives 4. Objects stored without a generation do not gain one here.
  if (current.value("spec", json()) != next.value("spec", json()) &&
      current["metadata"].contains("generation"))
    next["metadata"]["generation"] = current["metadata"]["generation"].get<long>() + 1;
  return next;
}

// Builds the Scale view from a deployment; nothing of it is stored. The metadata fields are read
// by plain indexing on a const object, so the deployment must carry them all, as a stored one
// should. Status replicas come from the observed status and spec replicas from the desired count,
// so the two differ while a rollout is under way.
json scaleOf(const json& deployment) {
  const json& metadata = deployment["metadata"];
  json scale = {
      {"kind", "Scale"},
      {"apiVersion", "autoscaling/v1"},
      {"metadata",
       {{"name", metadata["name"]},
        {"namespace", metadata["namespace"]},
        {"uid", metadata["uid"]},
        {"resourceVersion", metadata["resourceVersion"]},
        {"creationTimestamp", metadata["creationTimestamp"]}}},
      {"spec", json::object()},
      {"status",
       {{"replicas", deployment.value("/status/replicas"_json_pointer, 0L)},
        {"selector", LabelSelector::fromMatchLabels(
                         deployment.value("/spec/selector/matchLabels"_json_pointer, json::object()))
                         .text()}}}};
  long replicas = deployment.value("/spec/replicas"_json_pointer, 0L);
  if (replicas != 0) scale["spec"]["replicas"] = replicas;  // omitted when zero, as the API does
  return scale;
}

// Replaces current with the client's next version, unless next names a
// resourceVersion other than the stored one (someone wrote in between) or
// breaks a rule of its kind.
std::optional<ApiError> replacement(json& current, json next, const ResourceRequest& request) {
  // A body without a resourceVersion skips the check and overwrites whatever is stored. A patched
  // object starts as a copy of the stored one and so already carries the matching version, which
  // means a patch conflicts only when it names a different version itself. With "7" stored, a body
  // that says "5" is refused.
  std::string version = next.value("/metadata/resourceVersion"_json_pointer, std::string());
  if (!version.empty() && version != current["metadata"].value("resourceVersion", ""))
    return conflict(request.type->groupResource(), request.name);
  json result = merged(current, std::move(next), *request.type, true);
  // The check runs on the merged result, after the server's fields are back in place, and takes it
  // by reference. current is assigned only once the check passes, so a refusal leaves it as it
  // was.
  if (auto problem = updateProblem(*request.type, current, result)) return problem;
  current = std::move(result);
  return std::nullopt;
}

// The refusal of a delete whose preconditions the object no longer meets;
// the API server names the kind, not the resource, in it.
std::optional<ApiError> unmetPrecondition(const json& options, const json& object, const ResourceType& type) {
  const json wanted = options.value("preconditions", json::object());
  const json& metadata = object["metadata"];
  const GroupResource kind{type.group, type.kind};
  const std::string name = metadata.value("name", "");
  // Each precondition counts only when given and not empty. The UID is tested first, so an object
  // that was deleted and created again under the same name is reported as such even if its version
  // differs too.
  std::string uid = wanted.value("uid", "");
  if (!uid.empty() && uid != metadata.value("uid", ""))
    return conflictBecause(
        kind, name,
        fmt::format("the UID in the precondition ({}) does not match the UID in record ({}). "
                    "The object might have been deleted and then recreated",
                    uid, metadata.value("uid", "")));
  std::string version = wanted.value("resourceVersion", "");
  if (!version.empty() && version != metadata.value("resourceVersion", ""))
    return conflictBecause(kind, name,
                           fmt::format("the ResourceVersion in the precondition ({}) does not match the "
                                       "ResourceVersion in record ({}). The object might have been modified",
                                       version, metadata.value("resourceVersion", "")));
  return std::nullopt;
}

// An absent value and one that is not an integer both give nullopt, which stays distinct from an
// explicit 0.
std::optional<long> gracePeriodOf(const json& options) {
  auto grace = options.find("gracePeriodSeconds");
  if (grace == options.end() || !grace->is_number_integer()) return std::nullopt;
  return grace->get<long>();
}

}  // namespace

// Works on its own copy, so the stored apiVersion is not touched.
json presentAs(json object, const ResourceRequest& request) {
  object["apiVersion"] = apiVersionOf(request.type->group, request.version);
  return object;
}

Reply ResourceHandlers::get(const ResourceRequest& request, Presentation presentation) {
  std::optional<json> object;
  // A namespaced type asked for without a namespace is searched across all namespaces by name
  // alone; when several objects share the name, the first in list order is returned.
  if (request.ns.empty() && request.type->namespaced) {
    for (json& candidate : cluster_.store().list(request.storeKey())) {
      if (nameOf(candidate) == request.name) {
        object = std::move(candidate);
        break;
      }
    }
  } else {
    object = cluster_.store().get(request.storeKey(), request.ns, request.name);
  }
  if (!object) return errorReply(notFound(request.type->groupResource(), request.name));
  if (presentation.table)
    return jsonReply(200,
                     tableOf(*request.type, {presentAs(*object, request)}, cluster_.store().resourceVersion(),
                             presentation.rowObject, std::time(nullptr)));
  return jsonReply(200, presentAs(*object, request));
}

Reply ResourceHandlers::list(const ResourceRequest& request, const RequestTarget& target,
                             Presentation presentation) {
  auto labels = LabelSelector::parse(target.param("labelSelector").value_or(""));
  if (!labels) return errorReply(badRequest(labels.error()));
  auto fields = FieldSelector::parse(target.param("fieldSelector").value_or(""));
  if (!fields) return errorReply(badRequest(fields.error()));
  // Read before the objects: if a write lands in between, a watch started from this version
  // reports it again, whereas a version read afterwards could make the client miss it.
  std::uint64_t version = cluster_.store().resourceVersion();
  std::vector<json> items;
  for (json& object : cluster_.store().list(request.storeKey(), request.ns)) {
    // Selectors see the object as stored; it is moved into the result only after both have
    // matched.
    if (labels->matches(labelsOf(object)) && fields->matches(object))
      items.push_back(presentAs(std::move(object), request));
  }
  if (presentation.table)
    return jsonReply(200, tableOf(*request.type, items, version, presentation.rowObject, std::time(nullptr)));
  return jsonReply(200, {{"kind", request.type->listKind()},
                         {"apiVersion", apiVersionOf(request.type->group, request.version)},
                         {"metadata", {{"resourceVersion", std::to_string(version)}}},
                         {"items", items}});
}

// Validation and defaults are left to the cluster's create, which also receives the version the
// client used. The reply shows the created object, not the posted body.
Reply ResourceHandlers::create(const ResourceRequest& request, const std::string& body) {
  auto object = parseBody(body);
  if (!object) return errorReply(object.error());
  auto created = cluster_.create(*request.type, request.version, request.ns, std::move(*object));
  if (!created) return errorReply(created.error());
  return jsonReply(201, presentAs(*created, request));
}

Reply ResourceHandlers::replace(const ResourceRequest& request, const std::string& body) {
  auto object = parseBody(body);
  if (!object) return errorReply(object.error());
  // A body without a name reads as an empty one and is refused here, before the store is asked, so
  // a mismatch gives a bad request even when the object does not exist.
  std::string bodyName = object->value("/metadata/name"_json_pointer, std::string());
  if (bodyName != request.name)
    return errorReply(badRequest(fmt::format(
        "the name of the object ({}) does not match the name on the URL ({})", bodyName, request.name)));
  std::optional<ApiError> failure;
  auto updated = cluster_.store().update(request.storeKey(), request.ns, request.name, [&](json& current) {
    failure = replacement(current, *object, request);
    return !failure;
  });
  // The missing object is tested first: in that case the callback had nothing to work on and
  // failure is still empty.
  if (!updated) return errorReply(notFound(request.type->groupResource(), request.name));
  if (failure) return errorReply(*failure);
  return jsonReply(200, presentAs(*updated, request));
}

Reply ResourceHandlers::patch(const ResourceRequest& request, const std::string& body,
                              const std::string& contentType) {
  std::optional<ApiError> failure;
  auto updated = cluster_.store().update(request.storeKey(), request.ns, request.name, [&](json& current) {
    // The patch is applied inside the callback, to the object about to be written, and not to a
    // copy read earlier, so it builds on the latest stored state. An error from the patch itself
    // and one from the replacement rules take the same way out.
    auto patched = applyPatch(current, body, contentType);
    failure = patched ? replacement(current, std::move(*patched), request) : patched.error();
    return !failure;
  });
  if (!updated) return errorReply(notFound(request.type->groupResource(), request.name));
  if (failure) return errorReply(*failure);
  return jsonReply(200, presentAs(*updated, request));
}

Reply ResourceHandlers::remove(const ResourceRequest& request, const std::string& body,
                               const RequestTarget& target) {
  // A body carries the DeleteOptions; without one the query does.
  std::optional<long> grace;
  // A body that is not empty takes over completely: a gracePeriodSeconds in the query is then not
  // read, even if the body has none.
  if (!body.empty()) {
    auto options = parseBody(body);
    if (!options) return errorReply(options.error());
    grace = gracePeriodOf(*options);
    if (options->contains("preconditions")) {
      auto object = cluster_.store().get(request.storeKey(), request.ns, request.name);
      if (!object) return errorReply(notFound(request.type->groupResource(), request.name));
      if (auto unmet = unmetPrecondition(*options, *object, *request.type)) return errorReply(*unmet);
    }
  } else if (auto value = target.param("gracePeriodSeconds")) {
    try {
      // stol throws both for text that does not start with a number and for a value out of range;
      // either becomes a bad request instead of escaping the handler.
      grace = std::stol(*value);
    } catch (const std::exception&) {
      return errorReply(badRequest("gracePeriodSeconds must be an integer"));
    }
  }
  auto answer = cluster_.remove(*request.type, request.ns, request.name, grace);
  if (!answer) return errorReply(answer.error());
  // The cluster answers with either a Status or the object itself. A Status has its own apiVersion
  // and must not be stamped with that of the deleted type.
  if (answer->value("kind", "") == "Status") return jsonReply(200, *answer);
  return jsonReply(200, presentAs(*answer, request));
}

Reply ResourceHandlers::getScale(const ResourceRequest& request) {
  auto deployment = cluster_.store().get(request.storeKey(), request.ns, request.name);
  if (!deployment) return errorReply(notFound(request.type->groupResource(), request.name));
  return jsonReply(200, scaleOf(*deployment));
}

Reply ResourceHandlers::updateScale(const ResourceRequest& request, const std::string& body,
                                    const std::string& contentType) {
  // No content type, or plain JSON, means a full Scale as with PUT; anything else is handed on as
  // a patch, which refuses types it does not know.
  bool isPatch = !mediaType(contentType).empty() && mediaType(contentType) != "application/json";
  std::optional<ApiError> failure;
  auto updated = cluster_.store().update(request.storeKey(), request.ns, request.name, [&](json& deployment) {
    json scale = scaleOf(deployment);
    // A patch applies to the Scale view, not to the deployment, so its paths are those of a Scale,
    // and fields of the deployment outside that view cannot be reached.
    auto wanted = isPatch ? applyPatch(scale, body, contentType) : parseBody(body);
    if (!wanted) {
      failure = wanted.error();
      return false;
    }
    std::string version = wanted->value("/metadata/resourceVersion"_json_pointer, std::string());
    if (!version.empty() && version != deployment["metadata"].value("resourceVersion", "")) {
      failure = conflict(request.type->groupResource(), request.name);
      return false;
    }
    // spec.replicas is left out of a Scale when it is zero.
    long replicas = wanted->value("/spec/replicas"_json_pointer, 0L);
    // A Scale without spec.replicas arrives here as 0 and scales the deployment down to nothing.
    if (replicas < 0) {
      failure = invalid(
          "Scale", {"autoscaling", "scale"}, request.name,
          fmt::format("spec.replicas: Invalid value: {}: must be greater than or equal to 0", replicas));
      return false;
    }
    // An unchanged count returns false with no failure set, so generation stays put and the client
    // still gets 200 with the current Scale. The default -1 never equals a valid count, so a
    // deployment without replicas has even a 0 written explicitly.
    if (deployment["spec"].value("replicas", -1L) == replicas) return false;
    deployment["spec"]["replicas"] = replicas;
    // The generation is raised by hand because this path bypasses the merge step that does it for
    // PUT and PATCH. A deployment without one counts as 1 and becomes 2.
    deployment["metadata"]["generation"] = deployment["metadata"].value("generation", 1L) + 1;
    return true;
  });
  if (!updated) return errorReply(notFound(request.type->groupResource(), request.name));
  if (failure) return errorReply(*failure);
  return jsonReply(200, scaleOf(*updated));
}

Reply ResourceHandlers::updateStatus(const ResourceRequest& request, const std::string& body,
                                     const std::string& contentType) {
  bool isPatch = !mediaType(contentType).empty() && mediaType(contentType) != "application/json";
  std::optional<ApiError> failure;
  auto updated = cluster_.store().update(request.storeKey(), request.ns, request.name, [&](json& current) {
    auto wanted = isPatch ? applyPatch(current, body, contentType) : parseBody(body);
    if (!wanted) {
      failure = wanted.error();
      return false;
    }
    // Only status is taken from the result, so changes to spec or metadata in the same body are
    // dropped and generation does not move. A body without a status stores an empty object, which
    // clears the old one.
    current["status"] = wanted->value("status", json::object());
    return true;
  });
  if (!updated) return errorReply(notFound(request.type->groupResource(), request.name));
  if (failure) return errorReply(*failure);
  return jsonReply(200, presentAs(*updated, request));
}

}  // namespace kubesim
