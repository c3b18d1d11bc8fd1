// The reviews through which an account asks the API server what it may do
// (authorization.k8s.io/v1): a SelfSubjectAccessReview for one request, a
// SelfSubjectRulesReview for every rule that holds in one namespace.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vrk::k8s {

// One kind of request: the verb, the API group ("" for core), the plural
// resource, the subresource ("" for none) and the namespace ("" for every
// namespace, or for a cluster-scoped resource).
struct ResourceAttributes {
  std::string verb;
  std::string group;
  std::string resource;
  std::string subresource;
  std::string namespace_;  // JSON key "namespace"
  std::string name;

  bool operator==(const ResourceAttributes&) const = default;
};

struct SubjectAccessReviewStatus {
  bool allowed = false;
  bool denied = false;
  std::string reason;
  std::string evaluationError;
};

// A rule of a rules review; "*" matches any verb, group or resource, and a
// resource may be "pods/exec", "pods/*" or "*/scale". An empty
// resourceNames list matches every name.
struct ResourceRule {
  std::vector<std::string> verbs;
  std::vector<std::string> apiGroups;
  std::vector<std::string> resources;
  std::vector<std::string> resourceNames;
};

// incomplete: the server could not list every rule (an authorizer that
// answers only single questions), so a request the rules do not allow may
// still be allowed.
struct SubjectRulesReviewStatus {
  std::vector<ResourceRule> resourceRules;
  bool incomplete = false;
  std::string evaluationError;
};

// The body of a SelfSubjectAccessReview asking about attributes.
nlohmann::json selfSubjectAccessReview(const ResourceAttributes& attributes);
// The body of a SelfSubjectRulesReview of one namespace.
nlohmann::json selfSubjectRulesReview(const std::string& ns);

// Whether the rule allows a request of these attributes (of any name when
// attributes.name is empty and the rule names none).
bool ruleAllows(const ResourceRule& rule, const ResourceAttributes& attributes);

void to_json(nlohmann::json& j, const ResourceAttributes& in);
void from_json(const nlohmann::json& j, SubjectAccessReviewStatus& out);
void from_json(const nlohmann::json& j, ResourceRule& out);
void from_json(const nlohmann::json& j, SubjectRulesReviewStatus& out);

}  // namespace vrk::k8s
