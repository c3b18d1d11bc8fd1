// The tokens the server issues to service accounts (TokenRequest): JSON web
// tokens signed with the server's key (HS256), naming the account's
// namespace, name and uid and when they expire. A token authenticates while
// it has not expired and its account still exists with that uid, so the
// token of a deleted (or deleted and recreated) account is refused.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kubesim/store.h"
#include "kubesim/users.h"

namespace kubesim {

struct ServiceAccountRef {
  std::string ns;
  std::string name;
  std::string uid;
};

class ServiceAccountTokens {
 public:
  explicit ServiceAccountTokens(std::string key) : key_(std::move(key)) {}

  std::string issue(const ServiceAccountRef& account, std::time_t issuedAt, std::time_t expires) const;
  // The account a token names, when the signature holds and it has not expired at now.
  std::optional<ServiceAccountRef> verify(const std::string& token, std::time_t now) const;
  // The service account's user: system:serviceaccount:NS:NAME in the groups
  // system:serviceaccounts and system:serviceaccounts:NS, governed by RBAC.
  std::optional<User> authenticate(const std::string& token, const Store& store, std::time_t now) const;

 private:
  std::string signature(const std::string& signedPart) const;

  std::string key_;
};

}  // namespace kubesim
