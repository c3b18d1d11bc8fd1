// Deep copies of the project records. Every member is a value (strings,
// maps, vectors, JSON trees), so a member-wise copy already duplicates the
// metadata maps and lists and the list's items one by one.
#include "project/types.h"

namespace vrk::k8s::project {

void Minio::DeepCopyInto(Minio& out) const {
  out = *this;
}

Minio Minio::DeepCopy() const {
  Minio out;
  DeepCopyInto(out);
  return out;
}

void Project::DeepCopyInto(Project& out) const {
  out = *this;
}

Project Project::DeepCopy() const {
  Project out;
  DeepCopyInto(out);
  return out;
}

std::unique_ptr<Object> Project::DeepCopyObject() const {
  return std::make_unique<Project>(DeepCopy());
}

void ProjectList::DeepCopyInto(ProjectList& out) const {
  out = *this;
}

ProjectList ProjectList::DeepCopy() const {
  ProjectList out;
  DeepCopyInto(out);
  return out;
}

std::unique_ptr<Object> ProjectList::DeepCopyObject() const {
  return std::make_unique<ProjectList>(DeepCopy());
}

std::unique_ptr<Minio> DeepCopy(const Minio* in) {
  return in ? std::make_unique<Minio>(in->DeepCopy()) : nullptr;
}

std::unique_ptr<Project> DeepCopy(const Project* in) {
  return in ? std::make_unique<Project>(in->DeepCopy()) : nullptr;
}

std::unique_ptr<ProjectList> DeepCopy(const ProjectList* in) {
  return in ? std::make_unique<ProjectList>(in->DeepCopy()) : nullptr;
}

}  // namespace vrk::k8s::project
