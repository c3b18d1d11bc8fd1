// The resource types the simulated API server serves, with what discovery
// tells clients about them.
#pragma once

#include <string>
#include <vector>

namespace kubesim {

struct GroupResource {
  std::string group;     // "" for the core group
  std::string resource;  // plural name, "pods"
  // The name API messages use: "pods" in the core group, "deployments.apps" otherwise.
  std::string qualified() const { return group.empty() ? resource : resource + "." + group; }
};

struct Subresource {
  std::string name;  // "scale", "log", ...
  std::string group;
  std::string version;
  std::string kind;
  std::vector<std::string> verbs;
};

struct ResourceType {
  std::string group;
  std::vector<std::string> versions;  // served versions, the preferred one first
  std::string plural;
  std::string singular;
  std::string kind;
  bool namespaced = true;
  std::vector<std::string> shortNames;
  std::vector<Subresource> subresources;
  bool inCategoryAll = false;  // listed by `kubectl get all`
  // Namespaced, yet also readable by name on the cluster-wide path: the
  // platform's clients read projects that way.
  bool clusterPathGet = false;
  // Reviews are only posted and answered, never stored.
  bool createOnly = false;

  GroupResource groupResource() const { return {group, plural}; }
  // The key of the type's objects in the store.
  std::string storeKey() const { return groupResource().qualified(); }
  std::string listKind() const { return kind + "List"; }
  bool hasSubresource(const std::string& name) const;
};

// "v1" for the core group, "apps/v1" otherwise.
std::string apiVersionOf(const std::string& group, const std::string& version);

// Every served type, in discovery order.
const std::vector<ResourceType>& resourceTypes();
// The type served at /api[s]/{group}/{version}/{plural}, or nullptr.
const ResourceType* findResourceType(const std::string& group, const std::string& version,
                                     const std::string& plural);
// The type by its group and plural whatever the version (for internal use).
const ResourceType& resourceType(const std::string& group, const std::string& plural);

// The type of kind served at group and version, or nullptr.
const ResourceType* findResourceTypeByKind(const std::string& group, const std::string& version,
                                           const std::string& kind);

// The type whose GroupResource::qualified() is name, or nullptr.
const ResourceType* findResourceTypeByQualifiedName(const std::string& name);

// The API group of roles and their bindings.
inline constexpr const char* rbacGroup = "rbac.authorization.k8s.io";

// The resource types that code handles specially.
namespace types {
const ResourceType& namespaces();
const ResourceType& pods();
const ResourceType& claims();
const ResourceType& secrets();
const ResourceType& deployments();
const ResourceType& cronJobs();
const ResourceType& projects();
const ResourceType& serviceAccounts();
const ResourceType& roles();
const ResourceType& clusterRoles();
const ResourceType& roleBindings();
const ResourceType& clusterRoleBindings();
const ResourceType& leases();
const ResourceType& accessReviews();
const ResourceType& rulesReviews();
}  // namespace types

}  // namespace kubesim
