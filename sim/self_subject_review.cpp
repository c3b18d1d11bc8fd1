#include "kubesim/self_subject_review.h"

namespace kubesim {

Reply selfSubjectReviewReply(const std::string& method, const User& user) {
  if (method != "POST") return errorReply(methodNotAllowed());
  const nlohmann::json userInfo = {{"username", user.name}, {"groups", {"system:authenticated"}}};
  return jsonReply(201, {{"kind", "SelfSubjectReview"},
                         {"apiVersion", "authentication.k8s.io/v1"},
                         {"metadata", {{"creationTimestamp", nullptr}}},
                         {"status", {{"userInfo", userInfo}}}});
}

}  // namespace kubesim
