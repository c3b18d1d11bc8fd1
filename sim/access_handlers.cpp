/*
 * Turns posted JSON bodies into 201 answers or Status errors for three identity and access
 * requests. Each handler parses the body first, takes its spec, and then consults the cluster's
 * store: for the account a token is issued to, for a decision on one action, or for the rules that
 * apply to a user. The answer repeats the spec beside a computed status. Errors from parsing,
 * validation or look-up travel as ApiError values and become replies through errorReply.
 */
#include "kubesim/access_handlers.h"

#include <fmt/format.h>

#include <ctime>

#include "kubesim/objects.h"

namespace kubesim {

using nlohmann::json;

namespace {

// What the API server grants when a TokenRequest names no lifetime, and
// the bounds it holds requests to.
constexpr long defaultTokenSeconds = 3600;
constexpr long shortestTokenSeconds = 600;
// Needs a 64-bit long. The bound itself is accepted: 4294967296 passes and 4294967297 is refused.
constexpr long longestTokenSeconds = 1L << 32;

ApiResult<json> parseObject(const std::string& body) {
  // With exceptions turned off, malformed or empty text gives a discarded value, which the next
  // check turns into a 400. Valid JSON that is not an object, such as [] or 3, gets the same
  // answer.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(badRequest("the body of the request could not be decoded as a JSON object"));
  return parsed;
}

// A posted object's "spec" field, an empty object when a client sends null.
json specOf(const json& posted) {
  // value() falls back to its default only when the key is absent, so a null or a string stored
  // under "spec" still has to be replaced on the next line.
  json spec = posted.value("spec", json::object());
  return spec.is_object() ? spec : json::object();
}

// The apiVersion comes from the type's first listed version, so that list must not be empty.
json reviewAnswer(const ResourceType& type, const json& spec, json status) {
  return {{"kind", type.kind},
          {"apiVersion", apiVersionOf(type.group, type.versions.front())},
          {"metadata", {{"creationTimestamp", nullptr}}},
          {"spec", spec},
          {"status", std::move(status)}};
}

// The path form leaves the resource, name and namespace blank, and the resource form leaves the
// path blank. Fields the client omitted become empty strings.
RequestAttributes attributesOf(const json& spec) {
  if (spec.contains("nonResourceAttributes")) {
    const json& asked = spec["nonResourceAttributes"];
    return {asked.value("verb", ""), {}, "", "", "", asked.value("path", "")};
  }
  const json& asked = spec["resourceAttributes"];
  return {asked.value("verb", ""),        {asked.value("group", ""), asked.value("resource", "")},
          asked.value("subresource", ""), asked.value("name", ""),
          asked.value("namespace", ""),   ""};
}

}  // namespace

Reply AccessHandlers::createToken(const ResourceRequest& request, const std::string& body) {
  auto posted = parseObject(body);
  if (!posted) return errorReply(posted.error());
  json spec = specOf(*posted);
  const json asked = spec.value("expirationSeconds", json());
  // An absent, null, fractional or string lifetime counts as unset and gives 3600 seconds. An
  // integer is taken as it is and must pass both bounds: 599 is refused, 600 is accepted.
  long seconds = asked.is_number_integer() ? asked.get<long>() : defaultTokenSeconds;
  const GroupResource tokenRequests{"authentication.k8s.io", "tokenrequests"};
  if (seconds < shortestTokenSeconds)
    return errorReply(invalid("TokenRequest.authentication.k8s.io", tokenRequests, request.name,
                              fmt::format("spec.expirationSeconds: Invalid value: {}: may not specify a "
                                          "duration less than 10 minutes",
                                          seconds)));
  if (seconds > longestTokenSeconds)
    return errorReply(invalid("TokenRequest.authentication.k8s.io", tokenRequests, request.name,
                              fmt::format("spec.expirationSeconds: Invalid value: {}: may not specify a "
                                          "duration larger than 2^32 seconds",
                                          seconds)));
  // The lifetime is checked before this look-up, so a bad lifetime on a missing account answers
  // 422, not 404.
  auto account = cluster_.store().get(request.storeKey(), request.ns, request.name);
  if (!account) return errorReply(notFound(request.type->groupResource(), request.name));
  // One clock reading serves both the issued token and expirationTimestamp, so the two agree on
  // the expiry.
  std::time_t now = std::time(nullptr);
  std::string token =
      tokens_.issue({request.ns, request.name, (*account)["metadata"].value("uid", "")}, now, now + seconds);
  // The answer states the lifetime in effect, so a client that named none reads 3600 here.
  spec["expirationSeconds"] = seconds;
  // Absent, null and empty audiences all get the default. This shapes the answer only, since
  // issue() is given no audience.
  if (!spec.contains("audiences") || spec["audiences"].empty())
    spec["audiences"] = {"https://kubernetes.default.svc.cluster.local"};
  return jsonReply(
      201, {{"kind", "TokenRequest"},
            {"apiVersion", "authentication.k8s.io/v1"},
            {"metadata", {{"name", request.name}, {"namespace", request.ns}, {"creationTimestamp", nullptr}}},
            {"spec", spec},
            {"status", {{"token", token}, {"expirationTimestamp", timestampOf(now + seconds)}}}});
}

Reply AccessHandlers::accessReview(const User& user, const std::string& body) {
  auto asked = parseObject(body);
  if (!asked) return errorReply(asked.error());
  json spec = specOf(*asked);
  bool resource = spec.contains("resourceAttributes") && spec["resourceAttributes"].is_object();
  bool path = spec.contains("nonResourceAttributes") && spec["nonResourceAttributes"].is_object();
  // Equal flags mean that both forms were given or neither was; each case is a 422. A form that is
  // present but not an object counts as not given.
  if (resource == path)
    return errorReply(invalid("SelfSubjectAccessReview.authorization.k8s.io",
                              types::accessReviews().groupResource(), "",
                              "spec.resourceAttributes: Invalid value: \"null\": exactly one of "
                              "nonResourceAttributes or resourceAttributes must be specified"));
  Decision decision = decide(user, attributesOf(spec), cluster_.store());
  // A refusal is still a 201: the client learns the outcome from "allowed", and "reason" appears
  // only when the decision has one.
  json status = {{"allowed", decision.allowed}};
  if (!decision.reason.empty()) status["reason"] = decision.reason;
  return jsonReply(201, reviewAnswer(types::accessReviews(), spec, status));
}

Reply AccessHandlers::rulesReview(const User& user, const std::string& body) {
  auto asked = parseObject(body);
  if (!asked) return errorReply(asked.error());
  json spec = specOf(*asked);
  json resourceRules = json::array();
  json pathRules = json::array();
  for (const json& rule : rulesOf(user, spec.value("namespace", ""), cluster_.store())) {
    const json verbs = rule.value("verbs", json::array());
    // One rule can feed both lists: its resources go to resourceRules and its nonResourceURLs to
    // nonResourceRules, with the same verbs. A rule with neither adds nothing.
    if (!rule.value("resources", json::array()).empty()) {
      json entry = {{"verbs", verbs},
                    {"apiGroups", rule.value("apiGroups", json::array())},
                    {"resources", rule["resources"]}};
      // The key is left out when the rule names no objects, as a rule without resourceNames covers
      // every name.
      if (!rule.value("resourceNames", json::array()).empty()) entry["resourceNames"] = rule["resourceNames"];
      resourceRules.push_back(entry);
    }
    if (!rule.value("nonResourceURLs", json::array()).empty())
      pathRules.push_back({{"verbs", verbs}, {"nonResourceURLs", rule["nonResourceURLs"]}});
  }
  return jsonReply(
      201, reviewAnswer(
               types::rulesReviews(), spec,
               {{"resourceRules", resourceRules}, {"nonResourceRules", pathRules}, {"incomplete", false}}));
}

}  // namespace kubesim
