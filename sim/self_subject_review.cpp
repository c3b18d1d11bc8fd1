/*
 * Answers who the caller is by copying the user's name and groups into a complete review JSON,
 * with no lookup in the store.
 */
#include "kubesim/self_subject_review.h"

namespace kubesim {

Reply selfSubjectReviewReply(const User& user) {
  const UserInfo info = user.info();
  const nlohmann::json userInfo = {{"username", info.name}, {"groups", info.groups}};
  return jsonReply(201, {{"kind", "SelfSubjectReview"},
                         {"apiVersion", "authentication.k8s.io/v1"},
                         {"metadata", {{"creationTimestamp", nullptr}}},
                         {"status", {{"userInfo", userInfo}}}});
}

}  // namespace kubesim
