// The Client operations on leases and on what the account may do.
#include "k8s/client.h"

namespace vrk::k8s {
namespace {

constexpr int leaseAbsent = 404;

}  // namespace

Result<std::optional<Lease>> Client::GetLease(const std::string& ns, const std::string& name) const {
  auto lease = BuiltInClient.Leases(ns).Get(Context, name, {});
  if (lease) return std::move(*lease);
  // Only a 404 Status becomes nullopt; a refusal or a failed connection stays an error, so it is
  // not taken for a free lease.
  if (lease.error().isApiStatus(leaseAbsent)) return std::nullopt;
  return std::unexpected(lease.error());
}

Result<Lease> Client::CreateLease(const Lease& lease) const {
  return BuiltInClient.Leases(lease.metadata.namespace_).Create(Context, nlohmann::json(lease), {});
}

Result<Lease> Client::UpdateLease(const Lease& lease) const {
  return BuiltInClient.Leases(lease.metadata.namespace_).Update(Context, lease, {});
}

Status Client::DeleteLeaseIfUnchanged(const std::string& ns, const std::string& name,
                                      const std::string& resourceVersion) const {
  DeleteOptions unchanged;
  // With uid unset, resourceVersion alone decides whether the server deletes.
  unchanged.preconditions = Preconditions{.uid = std::nullopt, .resourceVersion = resourceVersion};
  auto deleted = BuiltInClient.Leases(ns).Delete(Context, name, unchanged);
  // A lease already gone counts as deleted, while a 409 reaches the caller, who learns that the
  // lease changed.
  if (deleted || deleted.error().isApiStatus(leaseAbsent)) return {};
  return deleted;
}

// False is the server's denial; an error means that the review itself failed and says nothing
// about the permission.
Result<bool> Client::MayDo(const ResourceAttributes& attributes) const {
  auto review = BuiltInClient.Authorization().CreateSelfSubjectAccessReview(Context, attributes);
  if (!review) return std::unexpected(review.error());
  return review->allowed;
}

// The answer may be marked incomplete; allowedIn then asks MayDo about a request that no listed
// rule allows.
Result<SubjectRulesReviewStatus> Client::RulesIn(const std::string& ns) const {
  return BuiltInClient.Authorization().CreateSelfSubjectRulesReview(Context, ns);
}

}  // namespace vrk::k8s
