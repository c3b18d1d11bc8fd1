/*
 * Reads one project by a GET whose path names both namespace and project, and tells from a
 * project's metadata whether it has a namespace of its own.
 */
#include "project/namespaced_project.h"

#include "api/api_path.h"
#include "project/codec.h"

namespace vrk::k8s::project {

Result<Project> NamespacedProject::GetNamespaced(const CallContext&, const std::string& name,
                                                 const std::string& ns, const GetOptions& options) const {
  const auto& rest = client_->RESTClient();
  auto path = objectPath({rest.versionedApiPath(), "projects"}, ns, name);
  // A namespace or name that objectPath refuses ends the call here, before a request is built or
  // sent.
  if (!path) return std::unexpected(path.error());
  auto body = rest.http().call(makeRequest("GET", *path, toQuery(options)));
  if (!body) return std::unexpected(body.error());
  return decodeProject(*body);
}

NamespacedProject NewNamespacedProjects(std::shared_ptr<DravixV1alpha1Interface> client) {
  return NamespacedProject(std::move(client));
}

bool IsNamespaced(const Project& project) {
  return !project.metadata.namespace_.empty() && project.metadata.namespace_ != "default";
}

}  // namespace vrk::k8s::project
