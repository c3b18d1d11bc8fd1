/*
 * Holds the table of served resource types and the searches over it. The table is built on the
 * first call of resourceTypes() and never changes afterwards, so the pointers and references
 * handed out point straight into it and stay valid until static objects are destroyed at exit.
 * Searches scan in table order and return the first match. Those starting with "find" answer
 * nullptr for an unknown type, while resourceType() throws, and the accessors in namespace types
 * all go through it.
 */
#include "kubesim/resource_types.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "util/build_settings.h"

namespace kubesim {

// The match is exact and case-sensitive; a type with no subresources answers false for every name.
bool ResourceType::hasSubresource(const std::string& name) const {
  return std::ranges::any_of(subresources, [&](const Subresource& s) { return s.name == name; });
}

// The core group has an empty name, so joining it blindly would give "/v1" instead of "v1".
std::string apiVersionOf(const std::string& group, const std::string& version) {
  return group.empty() ? version : group + "/" + version;
}

namespace {

// Entries are filled by position in ResourceType's member order, from group to subresources, so a
// member inserted among those would shift the values. The flags after them keep their defaults
// here and are set by name below.
std::vector<ResourceType> buildTypes() {
  const std::vector<std::string> objectVerbs = {"get", "patch", "update"};
  std::vector<ResourceType> all;
  all.push_back({"", {"v1"}, "namespaces", "namespace", "Namespace", false, {"ns"}, {}});
  all.push_back({"",
                 {"v1"},
                 "pods",
                 "pod",
                 "Pod",
                 true,
                 {"po"},
                 {{"exec", "", "v1", "PodExecOptions", {"create", "get"}},
                  {"log", "", "v1", "Pod", {"get"}},
                  {"status", "", "v1", "Pod", objectVerbs}}});
  all.push_back({"",
                 {"v1"},
                 "persistentvolumeclaims",
                 "persistentvolumeclaim",
                 "PersistentVolumeClaim",
                 true,
                 {"pvc"},
                 {{"status", "", "v1", "PersistentVolumeClaim", objectVerbs}}});
  all.push_back({"", {"v1"}, "secrets", "secret", "Secret", true, {}, {}});
  all.push_back({"apps",
                 {"v1"},
                 "deployments",
                 "deployment",
                 "Deployment",
                 true,
                 {"deploy"},
                 {{"scale", "autoscaling", "v1", "Scale", objectVerbs},
                  {"status", "apps", "v1", "Deployment", objectVerbs}}});
  // Both versions share one entry, and storeKey() leaves the version out, so v1 and v1beta1
  // requests alike use the key "cronjobs.batch".
  all.push_back({"batch", {"v1", "v1beta1"}, "cronjobs", "cronjob", "CronJob", true, {"cj"}, {}});
  all.push_back(
      {vrk::settings::ProjectApiGroup, {"v1alpha1"}, "projects", "project", "Project", true, {}, {}});
  // back() is the entry just added, so this has to stay directly after the projects push.
  all.back().clusterPathGet = true;
  all.push_back({"",
                 {"v1"},
                 "serviceaccounts",
                 "serviceaccount",
                 "ServiceAccount",
                 true,
                 {"sa"},
                 {{"token", "authentication.k8s.io", "v1", "TokenRequest", {"create"}}}});
  all.push_back({rbacGroup, {"v1"}, "roles", "role", "Role", true, {}, {}});
  all.push_back({rbacGroup, {"v1"}, "rolebindings", "rolebinding", "RoleBinding", true, {}, {}});
  all.push_back({rbacGroup, {"v1"}, "clusterroles", "clusterrole", "ClusterRole", false, {}, {}});
  all.push_back(
      {rbacGroup, {"v1"}, "clusterrolebindings", "clusterrolebinding", "ClusterRoleBinding", false, {}, {}});
  all.push_back({"coordination.k8s.io", {"v1"}, "leases", "lease", "Lease", true, {}, {}});
  for (const char* review : {"SelfSubjectAccessReview", "SelfSubjectRulesReview"}) {
    std::string singular = review;
    // The names derive from the kind: "SelfSubjectAccessReview" gives the singular
    // "selfsubjectaccessreview" and, with an "s", the plural that types::accessReviews() looks up.
    // The unsigned char parameter matters because std::tolower is undefined for negative values.
    std::ranges::transform(singular, singular.begin(), [](unsigned char c) { return std::tolower(c); });
    all.push_back({"authorization.k8s.io", {"v1"}, singular + "s", singular, review, false, {}, {}});
    all.back().createOnly = true;
  }
  // This assigns the flag on every entry, so a value set earlier in this function would be
  // overwritten.
  for (ResourceType& type : all) {
    type.inCategoryAll = type.plural == "pods" || type.plural == "deployments" || type.plural == "cronjobs";
  }
  return all;
}

}  // namespace

const std::vector<ResourceType>& resourceTypes() {
  // Initialization of a local static runs once, even when several threads make the first call
  // together.
  static const std::vector<ResourceType> all = buildTypes();
  return all;
}

// All three parts must match: "batch", "v1beta1", "cronjobs" finds the cron job entry, while
// "batch", "v2", "cronjobs" gives nullptr.
const ResourceType* findResourceType(const std::string& group, const std::string& version,
                                     const std::string& plural) {
  for (const ResourceType& type : resourceTypes()) {
    if (type.group == group && type.plural == plural &&
        std::ranges::find(type.versions, version) != type.versions.end())
      return &type;
  }
  return nullptr;
}

const ResourceType& resourceType(const std::string& group, const std::string& plural) {
  for (const ResourceType& type : resourceTypes()) {
    if (type.group == group && type.plural == plural) return type;
  }
  // Callers pass names they expect in the table, so a miss is a programming error rather than a
  // bad request.
  throw std::logic_error("unknown resource type " + plural);
}

// Create-only reviews are skipped, so their kinds give nullptr here although findResourceType()
// finds them by plural.
const ResourceType* findResourceTypeByKind(const std::string& group, const std::string& version,
                                           const std::string& kind) {
  for (const ResourceType& type : resourceTypes()) {
    if (type.group == group && type.kind == kind && !type.createOnly &&
        std::ranges::find(type.versions, version) != type.versions.end())
      return &type;
  }
  return nullptr;
}

// Outside the core group the name needs its group: "deployments.apps" matches, plain "deployments"
// does not.
const ResourceType* findResourceTypeByQualifiedName(const std::string& name) {
  for (const ResourceType& type : resourceTypes()) {
    if (type.groupResource().qualified() == name) return &type;
  }
  return nullptr;
}

namespace types {
// The names in these accessors must equal the table's; a mismatch shows only when the accessor is
// called, as a std::logic_error.
const ResourceType& namespaces() {
  return resourceType("", "namespaces");
}
const ResourceType& pods() {
  return resourceType("", "pods");
}
const ResourceType& claims() {
  return resourceType("", "persistentvolumeclaims");
}
const ResourceType& secrets() {
  return resourceType("", "secrets");
}
const ResourceType& deployments() {
  return resourceType("apps", "deployments");
}
const ResourceType& cronJobs() {
  return resourceType("batch", "cronjobs");
}
// Uses the same setting as the table entry, so the two agree whatever group is configured.
const ResourceType& projects() {
  return resourceType(vrk::settings::ProjectApiGroup, "projects");
}
const ResourceType& serviceAccounts() {
  return resourceType("", "serviceaccounts");
}
const ResourceType& roles() {
  return resourceType(rbacGroup, "roles");
}
const ResourceType& clusterRoles() {
  return resourceType(rbacGroup, "clusterroles");
}
const ResourceType& roleBindings() {
  return resourceType(rbacGroup, "rolebindings");
}
const ResourceType& clusterRoleBindings() {
  return resourceType(rbacGroup, "clusterrolebindings");
}
const ResourceType& leases() {
  return resourceType("coordination.k8s.io", "leases");
}
const ResourceType& accessReviews() {
  return resourceType("authorization.k8s.io", "selfsubjectaccessreviews");
}
const ResourceType& rulesReviews() {
  return resourceType("authorization.k8s.io", "selfsubjectrulesreviews");
}
}  // namespace types

}  // namespace kubesim
