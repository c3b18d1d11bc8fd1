// Who may talk to the simulated API server: users known by bearer token or
// by the common name of a client certificate the server's CA signed, each
// with full or read-only access. Authorization answers like RBAC does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kubesim/api_error.h"

namespace kubesim {

enum class Access { full, readOnly };

struct User {
  std::string name;
  std::string token;
  Access access = Access::full;
};

// What a request asks to do, in the terms authorization uses.
struct RequestAttributes {
  std::string verb;  // get, list, watch, create, update, patch, delete, deletecollection
  GroupResource resource;
  std::string subresource;
  std::string name;
  std::string ns;
};

class Users {
 public:
  void add(User user);
  const std::vector<User>& all() const { return users_; }
  const User* find(const std::string& name) const;

  // The user behind a request: the bearer token of authorizationHeader, else
  // the verified client certificate's common name (empty when none). nullopt
  // means anonymous: no credentials at all. An invalid token is an error.
  ApiResult<std::optional<User>> authenticate(const std::string& authorizationHeader,
                                              const std::string& certificateUser) const;

 private:
  std::vector<User> users_;
};

// nullopt when the user may make the request, else the Forbidden error.
std::optional<ApiError> authorize(const User& user, const RequestAttributes& request);

}  // namespace kubesim
