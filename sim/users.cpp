/*
 * Keeps the known users, finds out who a request comes from and decides whether it may proceed.
 * authenticate turns a bearer token or a certificate name into a User, and authorize checks that
 * user's access against the verb.
 */
#include "kubesim/users.h"

#include <algorithm>

namespace kubesim {

// Names stay unique: adding a name again replaces the earlier user. Pointers returned by find must
// not be used after this call.
void Users::add(User user) {
  std::erase_if(users_, [&](const User& known) { return known.name == user.name; });
  users_.push_back(std::move(user));
}

const User* Users::find(const std::string& name) const {
  auto found = std::ranges::find(users_, name, &User::name);
  return found == users_.end() ? nullptr : &*found;
}

ApiResult<std::optional<User>> Users::authenticate(const std::string& authorizationHeader,
                                                   const std::string& certificateUser) const {
  // A header that is present decides alone; a bad one is refused without trying the certificate.
  if (!authorizationHeader.empty()) {
    const std::string scheme = "Bearer ";
    if (!authorizationHeader.starts_with(scheme)) return std::unexpected(unauthorized());
    std::string token = authorizationHeader.substr(scheme.size());
    auto found = std::ranges::find(users_, token, &User::token);
    // A user may have an empty token, which an empty bearer token would otherwise match.
    if (token.empty() || found == users_.end()) return std::unexpected(unauthorized());
    return std::optional<User>(*found);
  }
  if (!certificateUser.empty()) {
    // The CA signed it, so the name is trusted; unknown names get full access
    // like members of system:masters.
    if (const User* known = find(certificateUser)) return std::optional<User>(*known);
    return std::optional<User>(User{certificateUser, "", Access::full});
  }
  return std::optional<User>();
}

std::optional<ApiError> authorize(const User& user, const RequestAttributes& request) {
  static const std::string readVerbs[] = {"get", "list", "watch"};
  if (user.access == Access::full) return std::nullopt;
  // Read-only users are judged by the verb alone, whatever the resource or namespace.
  if (std::ranges::find(readVerbs, request.verb) != std::end(readVerbs)) return std::nullopt;
  return forbidden(
      {user.name, request.verb, request.resource, request.subresource, request.name, request.ns});
}

}  // namespace kubesim
