/*
 * Resolves a request's credentials to a user and decides what that user may do. authenticate comes
 * first and yields the User; authorize hands it to decide, which weighs the access level against
 * the RBAC rules in the store, and turns a denial into an error. rulesOf answers the wider
 * question of which rules hold for the user in a namespace.
 */
#include "kubesim/users.h"

#include <algorithm>

namespace kubesim {

using nlohmann::json;

namespace {

bool isReadVerb(const std::string& verb) {
  return verb == "get" || verb == "list" || verb == "watch";
}

// Read-only users keep the wording the simulator always gave them for a
// namespace: at the cluster scope. The API server, and so RBAC users here,
// name the namespace itself.
std::string refusalScope(const User& user, const RequestAttributes& request) {
  // The core group is the empty string, so a resource called namespaces in another group keeps its
  // scope.
  bool namespaceItself = request.resource.group.empty() && request.resource.resource == "namespaces";
  return user.access == Access::readOnly && namespaceItself ? "" : request.ns;
}

}  // namespace

UserInfo User::info() const {
  UserInfo info{name, groups};
  // Appends to the copy, so the stored groups stay as they were, and a user who already lists the
  // group does not get it twice.
  if (std::ranges::find(info.groups, "system:authenticated") == info.groups.end())
    info.groups.push_back("system:authenticated");
  return info;
}

// Names stay unique: a later user replaces an earlier one of the same name and moves to the end,
// so adding a, b, a leaves b, a.
void Users::add(User user) {
  std::erase_if(users_, [&](const User& known) { return known.name == user.name; });
  users_.push_back(std::move(user));
}

// The pointer leads into users_, so it holds only until the next add.
const User* Users::find(const std::string& name) const {
  auto found = std::ranges::find(users_, name, &User::name);
  return found == users_.end() ? nullptr : &*found;
}

ApiResult<std::optional<User>> Users::authenticate(const std::string& authorizationHeader,
                                                   const std::string& certificateUser,
                                                   const TokenReview& reviewOther) const {
  // A header settles the matter: when its token is refused, the certificate is not tried instead.
  if (!authorizationHeader.empty()) {
    const std::string scheme = "Bearer ";
    if (!authorizationHeader.starts_with(scheme)) return std::unexpected(unauthorized());
    std::string token = authorizationHeader.substr(scheme.size());
    // A user without a token stores an empty one, which an empty bearer token would match below.
    if (token.empty()) return std::unexpected(unauthorized());
    auto found = std::ranges::find(users_, token, &User::token);
    if (found != users_.end()) return std::optional<User>(*found);
    // An empty std::function tests false, so the default argument skips this step.
    if (reviewOther) {
      if (auto other = reviewOther(token)) return std::optional<User>(std::move(*other));
    }
    return std::unexpected(unauthorized());
  }
  if (!certificateUser.empty()) {
    // The CA signed it, so the name is trusted; unknown names get full access
    // like members of system:masters.
    if (const User* known = find(certificateUser)) return std::optional<User>(*known);
    return std::optional<User>(User{certificateUser, "", Access::full, {}});
  }
  return std::optional<User>();
}

Decision decide(const User& user, const RequestAttributes& request, const Store& store) {
  if (user.access == Access::full) return {true, ""};
  // RBAC is asked even for read-only users: it may grant them a create, and its reason explains a
  // refusal. A get passes for them whatever RBAC says.
  Decision decision = rbacDecision(store, user.info(), request);
  if (!decision.allowed && user.access == Access::readOnly && isReadVerb(request.verb)) return {true, ""};
  return decision;
}

std::optional<ApiError> authorize(const User& user, const RequestAttributes& request, const Store& store) {
  Decision decision = decide(user, request, store);
  if (decision.allowed) return std::nullopt;
  if (!request.isResourceRequest())
    return forbiddenPath(user.name, request.verb, request.path, decision.reason);
  return forbidden({user.name, request.verb, request.resource, request.subresource, request.name,
                    refusalScope(user, request), decision.reason});
}

std::vector<json> rulesOf(const User& user, const std::string& ns, const Store& store) {
  if (user.access == Access::full)
    return {{{"verbs", {"*"}}, {"apiGroups", {"*"}}, {"resources", {"*"}}},
            {{"verbs", {"*"}}, {"nonResourceURLs", {"*"}}}};
  std::vector<json> rules;
  if (user.access == Access::readOnly)
    rules.push_back({{"verbs", {"get", "list", "watch"}}, {"apiGroups", {"*"}}, {"resources", {"*"}}});
  for (json& rule : rbacRulesFor(store, user.info(), ns)) rules.push_back(std::move(rule));
  return rules;
}

}  // namespace kubesim
