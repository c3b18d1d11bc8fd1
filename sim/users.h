// Who may talk to the simulated API server: users known by bearer token or
// by the common name of a client certificate the server's CA signed, and
// service accounts by the tokens the server issued them. A user has full
// access (like system:masters), read-only access, or only what RBAC grants
// it; read-only users also get what RBAC grants. Refusals read like the
// RBAC authorizer's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kubesim/api_error.h"
#include "kubesim/rbac.h"
#include "kubesim/store.h"

namespace kubesim {

enum class Access { full, readOnly, rbac };

struct User {
  std::string name;
  std::string token;
  Access access = Access::full;
  std::vector<std::string> groups;  // besides system:authenticated, which every user has

  UserInfo info() const;
};

// The user a bearer token that no listed user holds stands for, if any.
using TokenReview = std::function<std::optional<User>(const std::string& token)>;

class Users {
 public:
  void add(User user);
  const std::vector<User>& all() const { return users_; }
  const User* find(const std::string& name) const;

  // The user behind a request: the bearer token of authorizationHeader (a
  // listed user's, else one reviewOther knows), else the verified client
  // certificate's common name (empty when none). nullopt means anonymous:
  // no credentials at all. An invalid token is an error.
  ApiResult<std::optional<User>> authenticate(const std::string& authorizationHeader,
                                              const std::string& certificateUser,
                                              const TokenReview& reviewOther = {}) const;

 private:
  std::vector<User> users_;
};

// Whether the user may make the request, and why.
Decision decide(const User& user, const RequestAttributes& request, const Store& store);

// nullopt when the user may make the request, else the Forbidden error.
std::optional<ApiError> authorize(const User& user, const RequestAttributes& request, const Store& store);

// Every rule that holds for the user in ns, resource rules and path rules,
// as a SelfSubjectRulesReview lists them.
std::vector<nlohmann::json> rulesOf(const User& user, const std::string& ns, const Store& store);

}  // namespace kubesim
