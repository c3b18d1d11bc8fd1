// The platform's Project resource: one per project, named after the
// namespace that holds the project's workloads. The tool only reads it.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/meta.h"
#include "api/runtime_object.h"

namespace vrk::k8s::project {

// The project's object-storage section.
struct Minio {
  std::string Endpoint;
  // Name of the Secret that belongs to the object store.
  std::string SecretName;

  Minio DeepCopy() const;
  void DeepCopyInto(Minio& out) const;
};

class Project : public Object {
 public:
  TypeMeta type;
  ObjectMeta metadata;
  std::string Customer;
  std::string PlatformId;
  std::string ProjectId;
  project::Minio Minio;

  Project DeepCopy() const;
  void DeepCopyInto(Project& out) const;
  const TypeMeta& GetObjectKind() const override { return type; }
  std::unique_ptr<Object> DeepCopyObject() const override;
};

class ProjectList : public Object {
 public:
  TypeMeta type;
  ListMeta metadata;
  std::vector<Project> Items;

  ProjectList DeepCopy() const;
  void DeepCopyInto(ProjectList& out) const;
  const TypeMeta& GetObjectKind() const override { return type; }
  std::unique_ptr<Object> DeepCopyObject() const override;
};

// Copies of a record that may be absent: absent gives absent.
std::unique_ptr<Minio> DeepCopy(const Minio* in);
std::unique_ptr<Project> DeepCopy(const Project* in);
std::unique_ptr<ProjectList> DeepCopy(const ProjectList* in);

void from_json(const nlohmann::json& j, Minio& out);
void to_json(nlohmann::json& j, const Minio& in);
void from_json(const nlohmann::json& j, Project& out);
void to_json(nlohmann::json& j, const Project& in);
void from_json(const nlohmann::json& j, ProjectList& out);
void to_json(nlohmann::json& j, const ProjectList& in);

}  // namespace vrk::k8s::project
