// Typed access to the built-in API groups: core/v1 pods, persistent volume
// claims, namespaces and secrets; apps/v1 deployments and their scale;
// batch/v1beta1 cron jobs; coordination.k8s.io/v1 leases; the access
// reviews of authorization.k8s.io/v1; authentication.k8s.io/v1 self
// subject reviews.
//
// Every call is one request. Errors come back as the REST client gave them;
// an invalid (or, for a namespaced resource, empty) namespace or name, or a
// body that cannot be JSON, fails before any request.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/access_review.h"
#include "api/api_path.h"
#include "api/call_context.h"
#include "api/objects.h"
#include "api/options.h"
#include "transport/rest_client.h"
#include "util/error.h"

namespace vrk::k8s {

// The operations shared by every kind of resource, in one namespace (ignored
// for cluster-scoped resources).
template <class T>
class ResourceClient {
 public:
  ResourceClient(std::shared_ptr<RestClient> http, ResourceLocation where, std::string ns)
      : http_(std::move(http)), where_(where), ns_(std::move(ns)) {}

  Result<T> Get(const CallContext& context, std::string_view name, const GetOptions& options) const;
  // Every object in one answer, in the server's order.
  Result<std::vector<T>> List(const CallContext& context, const ListOptions& options) const;
  // Sends manifest as it is and returns the object the server stored.
  Result<T> Create(const CallContext& context, const nlohmann::json& manifest,
                   const CreateOptions& options) const;
  // Returns once the server accepted the deletion.
  Status Delete(const CallContext& context, std::string_view name, const DeleteOptions& options) const;

 protected:
  Result<std::string> path(std::string_view name, std::string_view subresource = {}) const {
    return objectPath(where_, ns_, name, subresource);
  }
  RestClient& http() const { return *http_; }

 private:
  std::shared_ptr<RestClient> http_;
  ResourceLocation where_;
  std::string ns_;
};

class PodClient : public ResourceClient<Pod> {
 public:
  using ResourceClient::ResourceClient;

  // Hands the pod's log to sink in chunks of at most maxChunk bytes as the
  // server sends them; with follow, until the container ends.
  Status StreamLogs(const CallContext& context, std::string_view name, const PodLogOptions& options,
                    const ChunkSink& sink, std::size_t maxChunk) const;
};

class DeploymentClient : public ResourceClient<Deployment> {
 public:
  using ResourceClient::ResourceClient;

  Result<Scale> GetScale(const CallContext& context, std::string_view name, const GetOptions& options) const;
  Result<Scale> UpdateScale(const CallContext& context, std::string_view name, const Scale& scale,
                            const UpdateOptions& options) const;
};

class LeaseClient : public ResourceClient<Lease> {
 public:
  using ResourceClient::ResourceClient;

  // Replaces the lease; the server refuses it (409) unless
  // lease.metadata.resourceVersion is the one it holds.
  Result<Lease> Update(const CallContext& context, const Lease& lease, const UpdateOptions& options) const;
};

// The questions an account asks about itself; every authenticated account
// may ask them.
class AuthorizationClient {
 public:
  explicit AuthorizationClient(std::shared_ptr<RestClient> http) : http_(std::move(http)) {}

  Result<SubjectAccessReviewStatus> CreateSelfSubjectAccessReview(const CallContext& context,
                                                                  const ResourceAttributes& attributes) const;
  Result<SubjectRulesReviewStatus> CreateSelfSubjectRulesReview(const CallContext& context,
                                                                const std::string& ns) const;

 private:
  std::shared_ptr<RestClient> http_;
};

class BuiltInClientset {
 public:
  explicit BuiltInClientset(std::shared_ptr<RestClient> http) : http_(std::move(http)) {}

  PodClient Pods(std::string ns) const;
  ResourceClient<PersistentVolumeClaim> PersistentVolumeClaims(std::string ns) const;
  ResourceClient<Namespace> Namespaces() const;
  ResourceClient<Secret> Secrets(std::string ns) const;
  DeploymentClient Deployments(std::string ns) const;
  ResourceClient<CronJob> CronJobs(std::string ns) const;
  LeaseClient Leases(std::string ns) const;
  AuthorizationClient Authorization() const;
  // Only Create: a review is answered, never stored.
  ResourceClient<SelfSubjectReview> SelfSubjectReviews() const;

  RestClient& RESTClient() const { return *http_; }

 private:
  std::shared_ptr<RestClient> http_;
};

extern template class ResourceClient<Pod>;
extern template class ResourceClient<PersistentVolumeClaim>;
extern template class ResourceClient<Namespace>;
extern template class ResourceClient<Secret>;
extern template class ResourceClient<Deployment>;
extern template class ResourceClient<CronJob>;
extern template class ResourceClient<Lease>;
extern template class ResourceClient<SelfSubjectReview>;

}  // namespace vrk::k8s
