// The registry of the API kinds a client knows, by group, version and kind.
#pragma once

#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

// "group/version", or the bare version for the core group.
std::string groupVersionString(const GroupVersion& groupVersion);
// Splits an apiVersion value the same way.
GroupVersion parseGroupVersion(std::string_view apiVersion);

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;

  auto operator<=>(const GroupVersionKind&) const = default;
};

// The option records and other standard metadata kinds every group version
// knows.
inline constexpr std::array<std::string_view, 8> standardMetadataKinds = {
    "Status",        "WatchEvent",    "GetOptions",   "ListOptions",
    "CreateOptions", "UpdateOptions", "PatchOptions", "DeleteOptions",
};

class Scheme {
 public:
  // Records kinds under groupVersion. Registering a kind twice is harmless;
  // an empty version or kind is refused.
  Status AddKnownTypes(const GroupVersion& groupVersion, std::span<const std::string_view> kinds);
  bool Recognizes(const GroupVersionKind& kind) const { return known_.contains(kind); }

 private:
  std::set<GroupVersionKind> known_;
};

}  // namespace vrk::k8s
