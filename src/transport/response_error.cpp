/*
 * Turns an API server answer into an Error in two attempts. errorFromAnswer first offers the
 * answer to failureStatus, which takes only a JSON or untyped body that is a well-formed failure
 * Status and passes its message on unchanged. Everything else goes to genericError, which picks a
 * sentence by HTTP code, appends the verb and the resource that resourceOf finds in the path, and
 * for a 404 adds the start of the body.
 */
#include "transport/response_error.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "util/quote.h"

namespace vrk::k8s {
namespace {

// Only this much of a body that is not a Status is quoted in a message.
constexpr std::size_t maxQuotedBody = 2048;
// Only this much of such a body is shown to tell a 404 page from an API answer.
constexpr std::size_t maxBodyStart = 100;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(std::string_view contentType) {
  // Without a ';' find gives npos and substr keeps the whole value; "Text/HTML; charset=utf-8"
  // becomes "text/html".
  return lower(trim(contentType.substr(0, contentType.find(';'))));
}

struct ResourceRef {
  std::string group;
  std::string resource;
  std::string name;
};

// The resource and object name an API path addresses:
// /api/v1/namespaces/ns/pods/x/log -> pods x; /apis/apps/v1/... -> deployments.apps.
std::optional<ResourceRef> resourceOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    // Empty pieces are dropped, so leading, doubled or trailing slashes do not shift the indexes
    // used below.
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  ResourceRef ref;
  // Index of the first segment after the version: 2 under /api/v1, 3 under /apis/apps/v1.
  std::size_t rest = 0;
  if (parts.size() >= 2 && parts[0] == "api") {
    rest = 2;
  } else if (parts.size() >= 3 && parts[0] == "apis") {
    ref.group = parts[1];
    rest = 3;
  } else {
    return std::nullopt;
  }
  // Skips the namespace only when a resource follows it. /api/v1/namespaces/ns has 4 parts, fewer
  // than 2 + 3, so it stays resource "namespaces" with name "ns"; with /pods added, rest moves to
  // 4 and the resource is "pods".
  if (parts.size() >= rest + 3 && parts[rest] == "namespaces") rest += 2;
  if (parts.size() <= rest) return std::nullopt;
  ref.resource = parts[rest];
  if (parts.size() > rest + 1) ref.name = parts[rest + 1];
  return ref;
}

std::string genericMessage(int code, std::string_view method, const std::string& serverMessage) {
  switch (code) {
    case 409:
      return "the server reported a conflict";
    case 404:
      return "the server could not find the requested resource";
    case 400:
      return "the server rejected our request for an unknown reason";
    case 401:
      return "the server has asked for the client to provide credentials";
    case 403:
      return serverMessage;
    case 406:
      // "unknown" is the placeholder genericError passes when the answer was not text, so it
      // counts as no message here.
      if (serverMessage.empty() || serverMessage == "unknown") {
        return "the server was unable to respond with a content type that the client supports";
      }
      return serverMessage;
    case 415:
      return serverMessage;
    case 405:
      return "the server does not allow this method on the requested resource";
    case 422:
      return "the server rejected our request due to an error in our request";
    case 503:
      return "the server is currently unable to handle the request";
    case 504:
      return "the server was unable to return a response in the time allotted, but may still be processing "
             "the "
             "request";
    case 429:
      return "the server has received too many requests and has asked us to try again later";
    default:
      (void)method;
      // 500 and 502 arrive here, while 503 and 504 have their own texts above; an unlisted code
      // below 500, such as 418, gets the last sentence.
      if (code >= 500) {
        return "an error on the server (" + quote(serverMessage) +
               ") has prevented the request from succeeding";
      }
      return "the server responded with the status code " + std::to_string(code) +
             " but did not return more information";
  }
}

// What the server sent instead of a Status: its code and the body's start.
std::string notAStatus(const HttpAnswer& answer) {
  std::string text = "HTTP status " + std::to_string(answer.code) + " without a Kubernetes Status, ";
  if (answer.body.empty()) return text + "empty body";
  text += "body " + quote(std::string_view(answer.body).substr(0, maxBodyStart));
  if (answer.body.size() > maxBodyStart) text += "...";
  return text;
}

Error genericError(const HttpAnswer& answer, std::string_view method, std::string_view path) {
  std::string serverMessage = "unknown";
  // Only text bodies are quoted as the server's message; the cut comes before the trim, so leading
  // white space counts towards the limit.
  if (mediaType(answer.contentType).starts_with("text/")) {
    serverMessage = trim(std::string_view(answer.body).substr(0, maxQuotedBody));
  }
  std::string message = genericMessage(answer.code, method, serverMessage);
  if (auto ref = resourceOf(path)) {
    // A 409 to DELETE /apis/apps/v1/namespaces/ns/deployments/web ends in " (delete
    // deployments.apps web)".
    const std::string qualified = ref->group.empty() ? ref->resource : ref->resource + "." + ref->group;
    message += " (" + lower(method) + " " + qualified + (ref->name.empty() ? "" : " " + ref->name) + ")";
  }
  if (answer.code == 404) message += ": " + notAStatus(answer);
  return Error(std::move(message), Error::Kind::httpStatus, answer.code);
}

// The Status a body holds when it reports a failure.
std::optional<Error> failureStatus(const HttpAnswer& answer) {
  const std::string media = mediaType(answer.contentType);
  if (!media.empty() && media != "application/json") return std::nullopt;
  // The false argument turns off exceptions: malformed JSON yields a discarded value, which is not
  // an object and so is refused by the next line.
  const auto status = nlohmann::json::parse(answer.body, nullptr, false);
  if (!status.is_object()) return std::nullopt;
  // Keeps two cases apart: an absent or null field reads as an empty string, while a field of
  // another type gives nullopt and makes the whole body no Status.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = status.find(key);
    if (found == status.end() || found->is_null()) return std::string();
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto kind = text("kind");
  const auto apiVersion = text("apiVersion");
  const auto state = text("status");
  const auto message = text("message");
  if (!kind || *kind != "Status" || !apiVersion || (!apiVersion->empty() && *apiVersion != "v1"))
    return std::nullopt;
  // A missing message is accepted and leaves the Error's text empty; only a message that is not a
  // string is refused.
  if (!state || *state != "Failure" || !message) return std::nullopt;
  int code = 0;
  if (const auto found = status.find("code"); found != status.end() && !found->is_null()) {
    if (!found->is_number_integer()) return std::nullopt;
    code = found->get<int>();
  }
  // A Status without a code, or with code 0, takes the HTTP code instead.
  return Error(*message, Error::Kind::apiStatus, code != 0 ? code : answer.code);
}

}  // namespace

Error errorFromAnswer(const HttpAnswer& answer, std::string_view method, std::string_view path) {
  if (auto status = failureStatus(answer)) return *status;
  return genericError(answer, method, path);
}

}  // namespace vrk::k8s
