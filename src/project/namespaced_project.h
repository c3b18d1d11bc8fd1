// Reading a project through its namespaced path, for clusters that serve the
// resource per namespace.
#pragma once

#include <memory>
#include <string>

#include "api/call_context.h"
#include "api/options.h"
#include "project/dravix_v1alpha1_client.h"
#include "project/types.h"
#include "util/error.h"

namespace vrk::k8s::project {

class NamespacedProject {
 public:
  explicit NamespacedProject(std::shared_ptr<DravixV1alpha1Interface> client) : client_(std::move(client)) {}

  std::unique_ptr<ProjectInterface> Projects() const { return client_->Projects(); }

  // GET /apis/{group}/v1alpha1/namespaces/{ns}/projects/{name}.
  Result<Project> GetNamespaced(const CallContext& context, const std::string& name, const std::string& ns,
                                const GetOptions& options) const;

 private:
  std::shared_ptr<DravixV1alpha1Interface> client_;
};

NamespacedProject NewNamespacedProjects(std::shared_ptr<DravixV1alpha1Interface> client);

// Whether the project lives in a namespace of its own: metadata.namespace is
// neither empty nor "default".
bool IsNamespaced(const Project& project);

}  // namespace vrk::k8s::project
