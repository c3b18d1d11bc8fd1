#include "kubesim/resource_types.h"

#include <algorithm>
#include <stdexcept>

#include "util/build_settings.h"

namespace kubesim {

bool ResourceType::hasSubresource(const std::string& name) const {
  return std::ranges::any_of(subresources, [&](const Subresource& s) { return s.name == name; });
}

std::string apiVersionOf(const std::string& group, const std::string& version) {
  return group.empty() ? version : group + "/" + version;
}

namespace {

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
  all.push_back({"batch", {"v1", "v1beta1"}, "cronjobs", "cronjob", "CronJob", true, {"cj"}, {}});
  all.push_back(
      {vrk::settings::ProjectApiGroup, {"v1alpha1"}, "projects", "project", "Project", true, {}, {}});
  all.back().clusterPathGet = true;
  all.push_back({"authentication.k8s.io",
                 {"v1"},
                 "selfsubjectreviews",
                 "selfsubjectreview",
                 "SelfSubjectReview",
                 false,
                 {},
                 {}});
  all.back().review = true;
  for (ResourceType& type : all) {
    type.inCategoryAll = type.plural == "pods" || type.plural == "deployments" || type.plural == "cronjobs";
  }
  return all;
}

}  // namespace

const std::vector<ResourceType>& resourceTypes() {
  static const std::vector<ResourceType> all = buildTypes();
  return all;
}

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
  throw std::logic_error("unknown resource type " + plural);
}

const ResourceType* findResourceTypeByQualifiedName(const std::string& name) {
  for (const ResourceType& type : resourceTypes()) {
    if (type.groupResource().qualified() == name) return &type;
  }
  return nullptr;
}

namespace types {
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
const ResourceType& projects() {
  return resourceType(vrk::settings::ProjectApiGroup, "projects");
}
}  // namespace types

}  // namespace kubesim
