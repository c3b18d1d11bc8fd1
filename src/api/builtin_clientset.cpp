/*
 * Turns typed calls into REST requests and decodes the answers into API structs. A call builds its
 * path, encodes its body if it has one, sends the request through the shared RestClient and
 * decodes what comes back; the first step that fails ends the call and its error is returned.
 * BuiltInClientset hands out small clients bound to one resource and namespace, and each shares
 * ownership of the RestClient, so it may outlive the clientset. The CallContext argument is not
 * read by these calls.
 */
#include "api/builtin_clientset.h"

#include "api/json_fields.h"
#include "util/json_body.h"

namespace vrk::k8s {
namespace {

// The core group is served below /api, named groups below /apis/{group}. ResourceLocation keeps
// views of these strings, which works because constants and literals live as long as the program.
constexpr std::string_view coreV1 = "/api/v1";
constexpr std::string_view appsV1 = "/apis/apps/v1";
constexpr std::string_view batchV1beta1 = "/apis/batch/v1beta1";
constexpr std::string_view coordinationV1 = "/apis/coordination.k8s.io/v1";
constexpr std::string_view authorizationV1 = "/apis/authorization.k8s.io/v1";
constexpr std::string_view authenticationV1 = "/apis/authentication.k8s.io/v1";

// Names the type in decoding errors only; it does not affect the request. A type without its own
// specialization gets an empty name in those messages.
template <class T>
constexpr std::string_view kindOf = "";
template <>
constexpr std::string_view kindOf<Pod> = "Pod";
template <>
constexpr std::string_view kindOf<PersistentVolumeClaim> = "PersistentVolumeClaim";
template <>
constexpr std::string_view kindOf<Namespace> = "Namespace";
template <>
constexpr std::string_view kindOf<Secret> = "Secret";
template <>
constexpr std::string_view kindOf<Deployment> = "Deployment";
template <>
constexpr std::string_view kindOf<CronJob> = "CronJob";
template <>
constexpr std::string_view kindOf<Lease> = "Lease";
template <>
constexpr std::string_view kindOf<SelfSubjectReview> = "SelfSubjectReview";

// The status of a review's answer.
template <class Status>
Result<Status> reviewStatus(std::string_view body, std::string_view what) {
  // Decoded as plain JSON first, since only the status part is wanted. The try below is still
  // needed: decodeJson catches its own exceptions, but readField can throw on a field of the wrong
  // type.
  auto answer = decodeJson<nlohmann::json>(body, what);
  if (!answer) return std::unexpected(answer.error());
  try {
    Status status;
    // A missing or null status leaves the defaults, which for an access review means not allowed.
    readField(*answer, "status", status);
    return status;
  } catch (const nlohmann::json::exception& e) {
    return fail("cannot decode the server's answer as " + std::string(what) + ": " + e.what());
  }
}

}  // namespace

template <class T>
Result<T> ResourceClient<T>::Get(const CallContext&, std::string_view name, const GetOptions& options) const {
  auto target = path(name);
  if (!target) return std::unexpected(target.error());
  auto body = http_->call(makeRequest("GET", *target, toQuery(options)));
  if (!body) return std::unexpected(body.error());
  return decodeJson<T>(*body, kindOf<T>);
}

// Only the items are returned; the list's own metadata is dropped. An answer without "items" gives
// an empty vector, not an error.
template <class T>
Result<std::vector<T>> ResourceClient<T>::List(const CallContext&, const ListOptions& options) const {
  auto target = collectionPath(where_, ns_);
  if (!target) return std::unexpected(target.error());
  auto body = http_->call(makeRequest("GET", *target, toQuery(options)));
  if (!body) return std::unexpected(body.error());
  return decodeItems<T>(*body, kindOf<T>);
}

template <class T>
Result<T> ResourceClient<T>::Create(const CallContext&, const nlohmann::json& manifest,
                                    const CreateOptions& options) const {
  // The path is the collection, as the new object's name travels inside the manifest.
  auto target = collectionPath(where_, ns_);
  if (!target) return std::unexpected(target.error());
  auto encoded = jsonBody(manifest);
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http_->call(makeRequest("POST", *target, toQuery(options), std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  return decodeJson<T>(*body, kindOf<T>);
}

template <class T>
Status ResourceClient<T>::Delete(const CallContext&, std::string_view name,
                                 const DeleteOptions& options) const {
  auto target = path(name);
  if (!target) return std::unexpected(target.error());
  // The options of a deletion go in the request body, where the other calls put theirs in the
  // query.
  auto encoded = jsonBody(nlohmann::json(options));
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http_->call(makeRequest("DELETE", *target, {}, std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  // The answer is not decoded, because a server may reply to a deletion with either a Status or
  // the object itself.
  return {};
}

// The member functions are defined in this file and the header declares these instantiations
// extern, so a new resource type needs a line in both places or its calls will not link.
template class ResourceClient<Pod>;
template class ResourceClient<PersistentVolumeClaim>;
template class ResourceClient<Namespace>;
template class ResourceClient<Secret>;
template class ResourceClient<Deployment>;
template class ResourceClient<CronJob>;
template class ResourceClient<Lease>;
template class ResourceClient<SelfSubjectReview>;

Result<Lease> LeaseClient::Update(const CallContext&, const Lease& lease,
                                  const UpdateOptions& options) const {
  // The target is named by the lease itself, so an empty metadata.name fails here before anything
  // is sent.
  auto target = path(lease.metadata.name);
  if (!target) return std::unexpected(target.error());
  auto encoded = jsonBody(nlohmann::json(lease));
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http().call(makeRequest("PUT", *target, toQuery(options), std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  return decodeJson<Lease>(*body, "Lease");
}

// The review is posted to a fixed path without a namespace; the namespace asked about is part of
// the attributes in the body.
Result<SubjectAccessReviewStatus> AuthorizationClient::CreateSelfSubjectAccessReview(
    const CallContext&, const ResourceAttributes& attributes) const {
  auto encoded = jsonBody(selfSubjectAccessReview(attributes));
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http_->call(makeRequest("POST", std::string(authorizationV1) + "/selfsubjectaccessreviews", {},
                                      std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  // A refusal is still a successful result, with allowed false. An error means the question was
  // not answered, so callers must check both.
  return reviewStatus<SubjectAccessReviewStatus>(*body, "SelfSubjectAccessReview");
}

Result<SubjectRulesReviewStatus> AuthorizationClient::CreateSelfSubjectRulesReview(
    const CallContext&, const std::string& ns) const {
  // The namespace travels only in the body, so no path builder checks it and these two lines do.
  if (ns.empty()) return fail("a rules review needs a namespace");
  if (auto valid = checkSegment("namespace", ns); !valid) return std::unexpected(valid.error());
  auto encoded = jsonBody(selfSubjectRulesReview(ns));
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http_->call(makeRequest("POST", std::string(authorizationV1) + "/selfsubjectrulesreviews", {},
                                      std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  return reviewStatus<SubjectRulesReviewStatus>(*body, "SelfSubjectRulesReview");
}

Status PodClient::StreamLogs(const CallContext&, std::string_view name, const PodLogOptions& options,
                             const ChunkSink& sink, std::size_t maxChunk) const {
  auto target = path(name, "log");
  if (!target) return std::unexpected(target.error());
  // Uses stream and not call: a log is raw text without an end while it is followed, so it goes to
  // sink piece by piece and is never decoded as JSON.
  return http().stream(makeRequest("GET", *target, toQuery(options)), sink, maxChunk);
}

Result<Scale> DeploymentClient::GetScale(const CallContext&, std::string_view name,
                                         const GetOptions& options) const {
  // For "web" in namespace "shop" the path is /apis/apps/v1/namespaces/shop/deployments/web/scale,
  // and the answer is a Scale, not a Deployment.
  auto target = path(name, "scale");
  if (!target) return std::unexpected(target.error());
  auto body = http().call(makeRequest("GET", *target, toQuery(options)));
  if (!body) return std::unexpected(body.error());
  return decodeJson<Scale>(*body, "Scale");
}

Result<Scale> DeploymentClient::UpdateScale(const CallContext&, std::string_view name, const Scale& scale,
                                            const UpdateOptions& options) const {
  // The name argument picks the deployment; nothing here compares it with the contents of scale.
  auto target = path(name, "scale");
  if (!target) return std::unexpected(target.error());
  auto encoded = jsonBody(nlohmann::json(scale));
  if (!encoded) return std::unexpected(encoded.error());
  auto body = http().call(makeRequest("PUT", *target, toQuery(options), std::move(*encoded)));
  if (!body) return std::unexpected(body.error());
  return decodeJson<Scale>(*body, "Scale");
}

// Scope is left at its default, namespaced. An empty ns is accepted here and refused by the first
// call that builds a path.
PodClient BuiltInClientset::Pods(std::string ns) const {
  return {http_, {coreV1, "pods"}, std::move(ns)};
}

ResourceClient<PersistentVolumeClaim> BuiltInClientset::PersistentVolumeClaims(std::string ns) const {
  return {http_, {coreV1, "persistentvolumeclaims"}, std::move(ns)};
}

ResourceClient<Namespace> BuiltInClientset::Namespaces() const {
  // Scope::cluster is what lets the empty namespace through, since collectionPath refuses one for
  // a namespaced resource.
  return {http_, {coreV1, "namespaces", Scope::cluster}, ""};
}

ResourceClient<Secret> BuiltInClientset::Secrets(std::string ns) const {
  return {http_, {coreV1, "secrets"}, std::move(ns)};
}

DeploymentClient BuiltInClientset::Deployments(std::string ns) const {
  return {http_, {appsV1, "deployments"}, std::move(ns)};
}

ResourceClient<CronJob> BuiltInClientset::CronJobs(std::string ns) const {
  return {http_, {batchV1beta1, "cronjobs"}, std::move(ns)};
}

LeaseClient BuiltInClientset::Leases(std::string ns) const {
  return {http_, {coordinationV1, "leases"}, std::move(ns)};
}

AuthorizationClient BuiltInClientset::Authorization() const {
  // The constructor is explicit, so the type must be named here; a braced list as in the other
  // methods would not compile.
  return AuthorizationClient(http_);
}

ResourceClient<SelfSubjectReview> BuiltInClientset::SelfSubjectReviews() const {
  return {http_, {authenticationV1, "selfsubjectreviews", Scope::cluster}, ""};
}

}  // namespace vrk::k8s
