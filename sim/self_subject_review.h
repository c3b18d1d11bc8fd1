// The answer to a SelfSubjectReview (authentication.k8s.io/v1): who the
// request's credentials make its sender, as `kubectl auth whoami` asks.
#pragma once

#include "kubesim/http_reply.h"
#include "kubesim/users.h"

namespace kubesim {

// 201 with the review and its status.userInfo: the reply depends on
// nothing but the user (system:basic-user lets every user ask).
Reply selfSubjectReviewReply(const User& user);

}  // namespace kubesim
