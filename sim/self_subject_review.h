// The answer to a SelfSubjectReview (authentication.k8s.io/v1): who the
// request's credentials make its sender, as `kubectl auth whoami` asks.
#pragma once

#include "kubesim/http_reply.h"
#include "kubesim/users.h"

namespace kubesim {

// 201 with the review and its status.userInfo for a POST, 405 otherwise.
// Every authenticated user may ask, as system:basic-user lets them on a
// cluster: the reply depends on nothing but the user.
Reply selfSubjectReviewReply(const std::string& method, const User& user);

}  // namespace kubesim
