// Keys of the run statistics: a subject (a project namespace) and an object
// kind. The record is keyed by their display strings, never by the values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vrk::stats {

class StatTypeInterface {
 public:
  virtual ~StatTypeInterface() = default;
  virtual std::string String() const = 0;
};

// A key that displays as the string it holds, such as a namespace name.
class StatTypeAsString final : public StatTypeInterface {
 public:
  explicit StatTypeAsString(std::string value) : value_(std::move(value)) {}
  std::string String() const override { return value_; }

 private:
  std::string value_;
};

StatTypeAsString NewStatTypeAsString(std::string value);

// A kind of counted object. Any value outside the named ones displays as
// "unknown", so all such values count under one key.
class ObjectType final : public StatTypeInterface {
 public:
  enum Value : std::int64_t {
    DravixMinioServices = 0,
    DravixMinioSecret = 1,
    PlatformMinioServices = 2,
    PlatformMinioSecret = 3,
    Platforms = 4,
    Projects = 5,
    ProjectsDeleted = 6,
    ProjectCRD = 7,
    ProjectNamespaces = 8,
    ProjectDockerCredentialSecrets = 9,
    ProjectMinioSecret = 10,
    NamespacesDeleted = 11,
    Databases = 12,
    Bucket = 13,
    PVCsToBackup = 14,
    PVCsToRestore = 15,
    PodsToKill = 16,
    Successes = 17,
    Failures = 18,
  };

  // Implicit, so that a named kind can be passed wherever an ObjectType is.
  ObjectType(Value value) : value_(value) {}
  explicit ObjectType(std::int64_t value) : value_(value) {}

  std::int64_t value() const { return value_; }
  std::string String() const override;

 private:
  std::int64_t value_;
};

}  // namespace vrk::stats
