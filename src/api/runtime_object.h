// What every API object offers whatever its kind: its type information and
// a copy of itself.
#pragma once

#include <memory>

#include "api/meta.h"

namespace vrk::k8s {

class Object {
 public:
  virtual ~Object() = default;
  virtual const TypeMeta& GetObjectKind() const = 0;
  // A copy that shares no mutable data with this object.
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;
};

}  // namespace vrk::k8s
