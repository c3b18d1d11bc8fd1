/*
 * Each request enters through handle(), which settles who is asking, diverts admin paths, applies
 * a matching injected fault and passes the rest to route(). There, discovery paths are answered
 * from their segments, while other paths under /api and /apis go to serveResource(), which
 * authorizes first and then either streams or sends one Reply. Whole replies leave through
 * respond(), which logs them; the streaming branches log before they start, because the runtime
 * and the watch code write to the stream themselves. The AfterRequest handed back says whether the
 * connection may carry another request. stopping_ is shared between stop() and running watches.
 */
#include "kubesim/api_server.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>
#include <ctime>
#include <sstream>
#include <string_view>
#include <thread>

#include "kubesim/discovery.h"
#include "kubesim/objects.h"
#include "kubesim/openapi.h"
#include "kubesim/watch.h"

namespace kubesim {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Paths that anonymous clients may read, as on a real cluster.
bool isPublic(const std::string& path) {
  // The comparison is exact, so an anonymous request for /healthz/ping, for example, gets 401.
  // Being listed here only lets the request reach route(), which still authorizes it as
  // system:anonymous.
  return path == "/version" || path == "/healthz" || path == "/livez" || path == "/readyz";
}

// A missing field and an empty one both come back as "", so callers cannot tell them apart.
// isUpgrade() and the content type checks rely on getting "" for a missing field.
std::string header(const HttpRequest& request, http::field field) {
  auto found = request.find(field);
  return found == request.end() ? "" : std::string(found->value());
}

// kubectl asks for a Table to print; other clients for the objects.
Presentation presentationOf(const HttpRequest& request, const RequestTarget& target) {
  Presentation presentation;
  // A substring search is enough because kubectl sends several media types in one Accept header,
  // such as "application/json;as=Table;v=v1;g=meta.k8s.io,application/json".
  presentation.table = header(request, http::field::accept).find("as=Table") != std::string::npos;
  // Metadata is the default, and an unrecognized includeObject value also ends up as metadata
  // instead of being refused.
  std::string include = target.param("includeObject").value_or("Metadata");
  presentation.rowObject = include == "None"     ? RowObject::none
                           : include == "Object" ? RowObject::object
                                                 : RowObject::metadata;
  return presentation;
}

// The attributes RBAC decides a resource request on. A namespace is asked
// for in its own name, so a RoleBinding there may grant reading it; a list
// or watch whose field selector requires one name asks for that object.
RequestAttributes attributesOf(const std::string& method, const ResourceRequest& resource,
                               const RequestTarget& target) {
  // The watch flag goes into the verb, so a role that grants list alone does not cover the same
  // path with watch set.
  std::string verb = verbOf(method, resource, target.flag("watch"));
  std::string name = resource.name;
  // Only collection requests look at the selector; a name given in the path always stands.
  if (name.empty() && (verb == "list" || verb == "watch")) {
    // For "status.phase=Running,metadata.name=web" the loop skips the first term and takes "web"
    // from the second. A term "metadata.name!=web" does not match the prefix, because "!" comes
    // before "=", so it never narrows the request to one name.
    std::istringstream terms(target.param("fieldSelector").value_or(""));
    for (std::string term; std::getline(terms, term, ',');) {
      std::string_view value = term;
      if (!value.starts_with("metadata.name=")) continue;
      value.remove_prefix(std::string_view("metadata.name=").size());
      // Field selectors accept "==" as well as "=". For "metadata.name==web" the prefix leaves
      // "=web", and dropping one more "=" gives "web".
      if (value.starts_with('=')) value.remove_prefix(1);
      // An object name cannot contain a slash, so such a value is not taken as a name and the
      // request stays one for the whole collection.
      if (value.find('/') == std::string_view::npos) name = value;
    }
  }
  std::string ns = resource.ns;
  // Types are compared by address, which works because each one is a single shared object. GET
  // /api/v1/namespaces/dev thus yields name "dev" and namespace "dev", while listing all
  // namespaces leaves both empty.
  if (resource.type == &types::namespaces() && ns.empty()) ns = resource.name;
  return {verb, resource.type->groupResource(), resource.subresource, name, ns, ""};
}

// A request for a path that names no resource: the verb is the method's.
RequestAttributes pathAttributesOf(const HttpRequest& request, const RequestTarget& target) {
  // HEAD is judged as "get", so whoever may read a path may also probe it. The other methods keep
  // their own name in lowercase, for example POST becomes "post".
  std::string verb = request.method() == http::verb::head ? "get" : std::string(request.method_string());
  // The parameter is unsigned char because std::tolower has undefined behavior for negative
  // values, which a plain char can hold.
  std::ranges::transform(verb, verb.begin(), [](unsigned char c) { return std::tolower(c); });
  return {verb, {}, "", "", "", target.path};
}

// Any nonempty Upgrade field counts, whatever protocol it names.
bool isUpgrade(const HttpRequest& request) {
  return !header(request, http::field::upgrade).empty();
}

// Builds the answer of an injected fault. A body given with the fault is sent as it is, with its
// own content type; otherwise a Status is put together, and reason and message are filled in only
// where the fault left them empty.
Reply faultReply(const ApiFault& fault) {
  if (fault.body) return {static_cast<unsigned>(fault.status), *fault.body, fault.contentType};
  static const std::map<int, std::string> reasons = {{400, "BadRequest"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "NotFound"},
                                                     {405, "MethodNotAllowed"},
                                                     {409, "Conflict"},
                                                     {410, "Gone"},
                                                     {422, "Invalid"},
                                                     {429, "TooManyRequests"},
                                                     {500, "InternalError"},
                                                     {503, "ServiceUnavailable"},
                                                     {504, "Timeout"}};
  ApiError error{fault.status, fault.reason, fault.message, "", "", ""};
  // A fault with only status 503 gets "ServiceUnavailable". A status outside the table, such as
  // 418, keeps its empty reason, which ApiError allows for an unknown one.
  if (error.reason.empty() && reasons.contains(fault.status)) error.reason = reasons.at(fault.status);
  if (error.message.empty()) error.message = "injected fault";
  return errorReply(error);
}

}  // namespace

// The flag must be set before the wake: a watch woken first could find it still false and go back
// to waiting.
void ApiServer::stop() {
  stopping_ = true;
  cluster_.store().wake();
}

void ApiServer::logRequest(const HttpRequest& request, const RequestTarget& target, const std::string& user,
                           int status) {
  log_.append({std::string(request.method_string()), target.path, target.query, status, user});
}

AfterRequest ApiServer::respond(TlsStream& stream, const HttpRequest& request, const RequestTarget& target,
                                const std::string& user, const Reply& reply) {
  // Logging comes before the write, so a request whose client has already gone still leaves an
  // entry.
  logRequest(request, target, user, static_cast<int>(reply.status));
  if (!writeReply(stream, request, reply)) return AfterRequest::close;
  // A refused upgrade leaves the client's stream in an unknown state.
  return isUpgrade(request) && reply.status != 101 ? AfterRequest::close : AfterRequest::keepOpen;
}

// Decides the identity before anything else, since the admin check, the faults and the
// authorization after it all depend on it. The order of the steps below is part of the behavior
// tests see.
AfterRequest ApiServer::handle(TlsStream& stream, HttpRequest& request, const std::string& certificateUser) {
  RequestTarget target = parseTarget(std::string(request.target()));
  // The result has three outcomes: an error for credentials that were refused, an empty optional
  // when none were given, and a user. The callback lets users_ check service account tokens
  // without knowing the store or the clock.
  auto who = users_.authenticate(header(request, http::field::authorization), certificateUser,
                                 [&](const std::string& token) {
                                   return tokens_.authenticate(token, cluster_.store(), std::time(nullptr));
                                 });
  if (!who) return respond(stream, request, target, "", errorReply(who.error()));
  if (!*who) {
    // Anonymous requests branch off here, before fault matching, so an injected fault on /healthz
    // does not affect a probe without credentials.
    if (!isPublic(target.path)) return respond(stream, request, target, "", errorReply(unauthorized()));
    return route(stream, request, target, User{"system:anonymous", "", Access::readOnly, {}});
  }
  const User& user = **who;
  // Admin paths are handled before the faults are matched; otherwise a broad fault could also
  // block the request meant to clear it.
  if (target.path.starts_with("/admin/"))
    return respond(stream, request, target, user.name, admin(request, target, user));
  // Matching happens before authorization, so a fault can replace what would have been a 403.
  if (auto fault = faults_.match(std::string(request.method_string()), target.path)) {
    // The sleep holds up only the thread serving this request. A fault with status 0 is a pure
    // delay: after it the request goes on to route() and is answered normally.
    if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    if (fault->status != 0) return respond(stream, request, target, user.name, faultReply(*fault));
  }
  return route(stream, request, target, user);
}

// Discovery and unknown paths are authorized here by path; resource paths are left to
// serveResource(), which must parse them before it knows the attributes to check.
AfterRequest ApiServer::route(TlsStream& stream, HttpRequest& request, const RequestTarget& target,
                              const User& user) {
  std::vector<std::string> segments = target.segments();
  // The reply is computed before authorization but sent only after it, because whether discovery
  // knows the path decides which kind of check applies. /api/v1 is answered here, while
  // /api/v1/pods has one segment too many and becomes a resource path.
  auto reply = discovery(segments);
  bool resourcePath = !reply && !segments.empty() && (segments[0] == "api" || segments[0] == "apis");
  if (!resourcePath) {
    if (auto refused = authorize(user, pathAttributesOf(request, target), cluster_.store()))
      return respond(stream, request, target, user.name, errorReply(*refused));
  }
  if (reply) {
    // The method is checked after authorization, so a user who may not access the path gets 403
    // and not 405.
    if (request.method() != http::verb::get && request.method() != http::verb::head)
      return respond(stream, request, target, user.name, errorReply(methodNotAllowed()));
    return respond(stream, request, target, user.name, *reply);
  }
  if (resourcePath) return serveResource(stream, request, target, user);
  return respond(stream, request, target, user.name, errorReply(pathNotFound()));
}

// nullopt means "not a discovery path" and lets route() go on, whereas a path of the right shape
// with an unknown group or version gets a finished 404 reply.
std::optional<Reply> ApiServer::discovery(const std::vector<std::string>& segments) {
  const std::vector<std::string> probes[] = {{"healthz"}, {"livez"}, {"readyz"}};
  for (const auto& probe : probes) {
    if (segments == probe) return textReply(200, "ok");
  }
  if (segments == std::vector<std::string>{"version"})
    return jsonReply(200, versionInfo(cluster_.settings().serverVersion));
  if (segments == std::vector<std::string>{"api"}) return jsonReply(200, coreVersions(address_));
  if (segments == std::vector<std::string>{"openapi", "v3"}) return jsonReply(200, openApiIndex());
  if (segments.size() > 2 && segments[0] == "openapi" && segments[1] == "v3") {
    // The remaining segments are joined again into the document's key: /openapi/v3/apis/apps/v1
    // asks for "apis/apps/v1".
    std::string path = segments[2];
    for (size_t i = 3; i < segments.size(); ++i) path += "/" + segments[i];
    auto document = openApiDocument(path);
    return document ? jsonReply(200, *document) : errorReply(pathNotFound());
  }
  if (segments == std::vector<std::string>{"apis"}) return jsonReply(200, groupList());
  if (segments.size() == 2 && segments[0] == "api") {
    // The core group has the empty name, so /api/v1 looks up group "" and version "v1".
    auto list = resourceList("", segments[1]);
    return list ? jsonReply(200, *list) : errorReply(pathNotFound());
  }
  if (segments.size() == 2 && segments[0] == "apis") {
    auto entry = group(segments[1]);
    return entry ? jsonReply(200, *entry) : errorReply(pathNotFound());
  }
  if (segments.size() == 3 && segments[0] == "apis") {
    auto list = resourceList(segments[1], segments[2]);
    return list ? jsonReply(200, *list) : errorReply(pathNotFound());
  }
  return std::nullopt;
}

// Authorization comes before any lookup, so a refused user does not learn from a 404 whether an
// object exists. After it come log and exec, then collection watches, and last the requests
// answered with one Reply.
AfterRequest ApiServer::serveResource(TlsStream& stream, HttpRequest& request, const RequestTarget& target,
                                      const User& user) {
  auto resource = parseResourcePath(target.segments());
  if (!resource) return respond(stream, request, target, user.name, errorReply(resource.error()));
  bool watch = target.flag("watch");
  std::string method(request.method_string());
  if (auto refused = authorize(user, attributesOf(method, *resource, target), cluster_.store()))
    return respond(stream, request, target, user.name, errorReply(*refused));

  if (resource->subresource == "log" || resource->subresource == "exec") {
    // The object must be in the store before the runtime is asked, so an unknown name gets a
    // regular NotFound Status instead of a broken stream.
    if (!cluster_.store().get(resource->storeKey(), resource->ns, resource->name))
      return respond(stream, request, target, user.name,
                     errorReply(notFound(resource->type->groupResource(), resource->name)));
    Runtime* runtime = cluster_.runtime();
    if (!runtime) return respond(stream, request, target, user.name, errorReply(internalError("no runtime")));
    if (resource->subresource == "log") {
      // The runtime writes the response itself, so the status is logged in advance as 200 and the
      // connection is closed afterwards.
      logRequest(request, target, user.name, 200);
      runtime->serveLog(stream, request, resource->ns, resource->name, target.param("container").value_or(""),
                        target.flag("follow"));
      return AfterRequest::close;
    }
    // Exec needs a protocol upgrade; the log entry therefore assumes 101 when the client asked for
    // one and 400 when it did not.
    logRequest(request, target, user.name, isUpgrade(request) ? 101 : 400);
    runtime->serveExec(stream, request, resource->ns, resource->name);
    return AfterRequest::close;
  }
  // Only a GET on a collection is streamed. With a name in the path, the request goes on to
  // guardedReply() and gets one answer.
  if (watch && request.method() == http::verb::get && resource->name.empty()) {
    logRequest(request, target, user.name, 200);
    // This call holds the thread until the watch ends. stopping_ is passed along so that stop()
    // can end it, and the result says whether the connection can be reused.
    bool intact =
        serveWatch(stream, request, cluster_, *resource, target, presentationOf(request, target), stopping_);
    return intact ? AfterRequest::keepOpen : AfterRequest::close;
  }
  return respond(stream, request, target, user.name, guardedReply(*resource, request, target, user));
}

Reply ApiServer::guardedReply(const ResourceRequest& resource, const HttpRequest& request,
                              const RequestTarget& target, const User& user) {
  // JSON access throws when a client's object has a field of the wrong type;
  // that is the client's mistake, answered like the API server's decoder does.
  try {
    // Clients that send protobuf first fall back to JSON on 415.
    std::string contentType = header(request, http::field::content_type);
    // This check runs before any body is parsed, since the handlers read JSON.
    if (contentType.starts_with("application/vnd.kubernetes.protobuf"))
      return errorReply(unsupportedMediaType(contentType));
    // Review types and tokens are computed answers and not stored objects, so they bypass the
    // generic handlers. They also need the user, which resourceReply() does not receive.
    if (resource.type->createOnly || resource.subresource == "token")
      return reviewReply(resource, request, user);
    return resourceReply(resource, request, target);
  } catch (const nlohmann::json::exception& error) {
    // The JSON handler must come before the one for std::exception, its base class; in the other
    // order a malformed object would be reported as a 500.
    return errorReply(badRequest(std::string("the object could not be decoded: ") + error.what()));
  } catch (const std::exception& error) {
    return errorReply(internalError(error.what()));
  }
}

Reply ApiServer::reviewReply(const ResourceRequest& resource, const HttpRequest& request, const User& user) {
  // A name is allowed only together with a subresource: POST to serviceaccounts/builder/token
  // passes, while POST to a named review gets 405.
  if (request.method() != http::verb::post || (!resource.name.empty() && resource.subresource.empty()))
    return errorReply(methodNotAllowed());
  if (resource.subresource == "token") return accessHandlers_.createToken(resource, request.body());
  if (resource.type == &types::accessReviews()) return accessHandlers_.accessReview(user, request.body());
  return accessHandlers_.rulesReview(user, request.body());
}

Reply ApiServer::resourceReply(const ResourceRequest& resource, const HttpRequest& request,
                               const RequestTarget& target) {
  std::string contentType = header(request, http::field::content_type);
  const std::string& body = request.body();
  bool named = !resource.name.empty();
  if (resource.subresource == "scale") {
    if (request.method() == http::verb::get) return handlers_.getScale(resource);
    // PUT passes an empty content type to mark a full replacement; for PATCH the header is passed
    // on, as it names the patch format. The status branch below does the same.
    if (request.method() == http::verb::put || request.method() == http::verb::patch)
      return handlers_.updateScale(resource, body, request.method() == http::verb::put ? "" : contentType);
    return errorReply(methodNotAllowed());
  }
  if (resource.subresource == "status") {
    if (request.method() == http::verb::get) return handlers_.get(resource);
    if (request.method() == http::verb::put || request.method() == http::verb::patch)
      return handlers_.updateStatus(resource, body, request.method() == http::verb::put ? "" : contentType);
    return errorReply(methodNotAllowed());
  }
  switch (request.method()) {
    case http::verb::get:
      return named ? handlers_.get(resource, presentationOf(request, target))
                   : handlers_.list(resource, target, presentationOf(request, target));
    case http::verb::post:
      // Creation goes to a collection, and for a namespaced type that collection must be inside a
      // namespace: POST /api/v1/pods gets 405, POST /api/v1/namespaces/dev/pods is accepted.
      if (named || (resource.type->namespaced && resource.ns.empty())) return errorReply(methodNotAllowed());
      return handlers_.create(resource, body);
    case http::verb::put:
      return named ? handlers_.replace(resource, body) : errorReply(methodNotAllowed());
    case http::verb::patch:
      return named ? handlers_.patch(resource, body, contentType) : errorReply(methodNotAllowed());
    case http::verb::delete_:
      return named ? handlers_.remove(resource, body, target) : errorReply(methodNotAllowed());
    default:
      return errorReply(methodNotAllowed());
  }
}

Reply ApiServer::admin(const HttpRequest& request, const RequestTarget& target, const User& user) {
  // Full access is required even for reading the list, and it is checked before the path, so other
  // users get 403 for any admin path.
  if (user.access != Access::full)
    return errorReply(
        forbiddenBecause({"", "faults"}, "", "User \"" + user.name + "\" cannot use the admin API"));
  if (target.path != "/admin/faults") return errorReply(pathNotFound());
  switch (request.method()) {
    case http::verb::get:
      return jsonReply(200, {{"faults", faults_.list()}});
    case http::verb::delete_:
      faults_.clear();
      return jsonReply(200, {{"faults", json::array()}});
    case http::verb::post: {
      // With exceptions turned off, a syntax error yields a discarded value. This matters because
      // admin() runs outside the try block of guardedReply().
      json fault = json::parse(request.body(), nullptr, false);
      if (fault.is_discarded() || !fault.is_object())
        return errorReply(badRequest("a fault is a JSON object"));
      // One endpoint serves two kinds of faults: those on API requests are parsed and kept in
      // faults_, the others are offered to the runtime, which may decline them. Without a runtime,
      // the second kind is answered as unknown.
      if (Faults::isApiFault(fault)) {
        auto parsed = Faults::parse(fault);
        if (!parsed) return errorReply(badRequest(parsed.error()));
        faults_.add(*parsed);
        return jsonReply(201, parsed->toJson());
      }
      Runtime* runtime = cluster_.runtime();
      if (runtime && runtime->addFault(fault)) return jsonReply(201, fault);
      return errorReply(badRequest("unknown fault: " + fault.dump()));
    }
    default:
      return errorReply(methodNotAllowed());
  }
}

}  // namespace kubesim
