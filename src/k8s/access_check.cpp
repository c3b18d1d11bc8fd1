#include "k8s/access_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace vrk::k8s {
namespace {

// A kind of request, whatever its namespace. A request for the namespace
// object of its own namespace is asked for any namespace object: one
// review for every namespace.
ResourceAttributes everywhere(ResourceAttributes permission) {
  if (permission.name == permission.namespace_) permission.name.clear();
  permission.namespace_.clear();
  return permission;
}

struct AttributesOrder {
  bool operator()(const ResourceAttributes& a, const ResourceAttributes& b) const {
    return std::tie(a.verb, a.group, a.resource, a.subresource, a.namespace_, a.name) <
           std::tie(b.verb, b.group, b.resource, b.subresource, b.namespace_, b.name);
  }
};
using Kinds = std::set<ResourceAttributes, AttributesOrder>;

// The kinds of request of wanted that the account may make in every
// namespace: one access review each.
Result<Kinds> allowedEverywhere(const Client& client, const std::vector<ResourceAttributes>& wanted) {
  Kinds asked, allowed;
  for (const auto& permission : wanted) {
    const ResourceAttributes kind = everywhere(permission);
    if (!asked.insert(kind).second) continue;
    auto may = client.MayDo(kind);
    if (!may) return std::unexpected(may.error());
    if (*may) allowed.insert(kind);
  }
  return allowed;
}

// Whether the account may make the request in its namespace, from the
// namespace's rules, asking the server itself only when they are incomplete.
Result<bool> allowedIn(const Client& client, const SubjectRulesReviewStatus& rules,
                       const ResourceAttributes& permission) {
  const bool byRules = std::ranges::any_of(
      rules.resourceRules, [&](const ResourceRule& rule) { return ruleAllows(rule, permission); });
  if (byRules || !rules.incomplete) return byRules;
  return client.MayDo(permission);
}

}  // namespace

std::string describePermission(const ResourceAttributes& permission) {
  std::string text = permission.verb + " " + permission.resource;
  if (!permission.group.empty()) text += "." + permission.group;
  if (!permission.subresource.empty()) text += "/" + permission.subresource;
  if (!permission.name.empty()) text += " \"" + permission.name + "\"";
  text += permission.namespace_.empty() ? " in the cluster" : " in " + permission.namespace_;
  return text;
}

Result<std::vector<ResourceAttributes>> missingPermissions(const Client& client,
                                                           const std::vector<ResourceAttributes>& wanted) {
  auto allowed = allowedEverywhere(client, wanted);
  if (!allowed) return std::unexpected(allowed.error());
  std::map<std::string, SubjectRulesReviewStatus> rulesOf;
  std::vector<ResourceAttributes> missing;
  for (const auto& permission : wanted) {
    if (allowed->contains(everywhere(permission))) continue;
    if (permission.namespace_.empty()) {
      missing.push_back(permission);
      continue;
    }
    auto rules = rulesOf.find(permission.namespace_);
    if (rules == rulesOf.end()) {
      auto reviewed = client.RulesIn(permission.namespace_);
      if (!reviewed) return std::unexpected(reviewed.error());
      rules = rulesOf.emplace(permission.namespace_, std::move(*reviewed)).first;
    }
    auto may = allowedIn(client, rules->second, permission);
    if (!may) return std::unexpected(may.error());
    if (!*may) missing.push_back(permission);
  }
  return missing;
}

Status requirePermissions(const Client& client, const std::vector<ResourceAttributes>& wanted) {
  auto missing = missingPermissions(client, wanted);
  if (!missing) return std::unexpected(missing.error());
  if (missing->empty()) return {};
  std::string line = "the account may not: ";
  for (std::size_t i = 0; i < missing->size(); ++i) {
    if (i > 0) line += ", ";
    line += describePermission((*missing)[i]);
  }
  return fail(line);
}

}  // namespace vrk::k8s
