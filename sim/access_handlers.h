// The API's answers about identity and access: TokenRequest (a service
// account's token), SelfSubjectAccessReview (may I do this?) and
// SelfSubjectRulesReview (what may I do in this namespace?). Reviews are
// answered, never stored.
#pragma once

#include <string>

#include "kubesim/cluster.h"
#include "kubesim/http_reply.h"
#include "kubesim/resource_request.h"
#include "kubesim/service_account_tokens.h"
#include "kubesim/users.h"

namespace kubesim {

class AccessHandlers {
 public:
  AccessHandlers(Cluster& cluster, const ServiceAccountTokens& tokens) : cluster_(cluster), tokens_(tokens) {}

  // POST .../serviceaccounts/NAME/token.
  Reply createToken(const ResourceRequest& request, const std::string& body);
  Reply accessReview(const User& user, const std::string& body);
  Reply rulesReview(const User& user, const std::string& body);

 private:
  Cluster& cluster_;
  const ServiceAccountTokens& tokens_;
};

}  // namespace kubesim
