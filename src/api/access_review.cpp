/*
 * Builds the bodies of the two self reviews, reads the status of their answers, and matches one
 * request against one rule of a rules review. The readers change only fields that are present and
 * not null, so whatever the server leaves out keeps the default from the struct.
 */
#include "api/access_review.h"

#include <algorithm>

#include "api/json_fields.h"

namespace vrk::k8s {
namespace {

constexpr const char* reviewApiVersion = "authorization.k8s.io/v1";

// An empty list matches nothing. The core group is "", so it needs an entry of "" or "*".
bool holds(const std::vector<std::string>& values, const std::string& wanted) {
  return std::ranges::any_of(values, [&](const std::string& v) { return v == "*" || v == wanted; });
}

// "pods/exec" matches "pods/exec", "pods/*", "*/exec" and "*"; "pods"
// matches "pods" and "*".
bool holdsResource(const std::vector<std::string>& resources, const ResourceAttributes& a) {
  // With resource "pods" and subresource "exec" this is "pods/exec", so a rule for plain "pods"
  // does not cover it.
  const std::string combined = a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
  return std::ranges::any_of(resources, [&](const std::string& r) {
    if (r == "*" || r == combined) return true;
    if (a.subresource.empty()) return false;
    return r == a.resource + "/*" || r == "*/" + a.subresource;
  });
}

}  // namespace

nlohmann::json selfSubjectAccessReview(const ResourceAttributes& attributes) {
  return {{"apiVersion", reviewApiVersion},
          {"kind", "SelfSubjectAccessReview"},
          {"spec", {{"resourceAttributes", attributes}}}};
}

nlohmann::json selfSubjectRulesReview(const std::string& ns) {
  return {
      {"apiVersion", reviewApiVersion}, {"kind", "SelfSubjectRulesReview"}, {"spec", {{"namespace", ns}}}};
}

bool ruleAllows(const ResourceRule& rule, const ResourceAttributes& attributes) {
  if (!holds(rule.verbs, attributes.verb) || !holds(rule.apiGroups, attributes.group) ||
      !holdsResource(rule.resources, attributes))
    return false;
  if (rule.resourceNames.empty()) return true;
  // A rule limited to names cannot allow a request without one, since that request may touch other
  // objects: resourceNames ["web"] allows the name "web" but not "".
  return !attributes.name.empty() &&
         std::ranges::find(rule.resourceNames, attributes.name) != rule.resourceNames.end();
}

void to_json(nlohmann::json& j, const ResourceAttributes& in) {
  // Starting from an object makes attributes that are all empty come out as {} and not null.
  j = nlohmann::json::object();
  writeUnlessEmpty(j, "namespace", in.namespace_);
  writeUnlessEmpty(j, "verb", in.verb);
  writeUnlessEmpty(j, "group", in.group);
  writeUnlessEmpty(j, "resource", in.resource);
  writeUnlessEmpty(j, "subresource", in.subresource);
  writeUnlessEmpty(j, "name", in.name);
}

// An answer without "allowed" leaves it false, so silence counts as not allowed.
void from_json(const nlohmann::json& j, SubjectAccessReviewStatus& out) {
  readField(j, "allowed", out.allowed);
  readField(j, "denied", out.denied);
  readField(j, "reason", out.reason);
  readField(j, "evaluationError", out.evaluationError);
}

void from_json(const nlohmann::json& j, ResourceRule& out) {
  readField(j, "verbs", out.verbs);
  readField(j, "apiGroups", out.apiGroups);
  readField(j, "resources", out.resources);
  readField(j, "resourceNames", out.resourceNames);
}

void from_json(const nlohmann::json& j, SubjectRulesReviewStatus& out) {
  readField(j, "resourceRules", out.resourceRules);
  readField(j, "incomplete", out.incomplete);
  readField(j, "evaluationError", out.evaluationError);
}

}  // namespace vrk::k8s
