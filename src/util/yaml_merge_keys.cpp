#include "util/yaml_merge_keys.h"

#include <set>
#include <string>
#include <vector>

namespace vrk {
namespace {

// Far deeper than any kubeconfig; reached only by an alias inside its own
// anchor, which would otherwise recurse until the stack runs out.
constexpr int maxDepth = 1000;

// Only a plain "<<" (or one tagged !!merge) merges; a quoted one is a key.
bool isMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Scalar() == "<<" &&
         (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

class Resolver {
 public:
  explicit Resolver(std::size_t maxNodes) : left_(maxNodes) {}

  Result<YAML::Node> resolve(const YAML::Node& node, int depth) {
    if (depth > maxDepth) return fail("yaml: exceeded max depth of " + std::to_string(maxDepth));
    if (left_ == 0) return fail("yaml: document contains excessive aliasing");
    --left_;
    switch (node.Type()) {
      case YAML::NodeType::Map:
        return mapping(node, depth);
      case YAML::NodeType::Sequence:
        return sequence(node, depth);
      default:
        return YAML::Clone(node);
    }
  }

 private:
  static YAML::Node emptyLike(const YAML::Node& node) {
    YAML::Node out(node.Type());
    out.SetTag(node.Tag());
    out.SetStyle(node.Style());
    return out;
  }

  Result<YAML::Node> sequence(const YAML::Node& node, int depth) {
    YAML::Node out = emptyLike(node);
    for (const auto& item : node) {
      auto copy = resolve(item, depth + 1);
      if (!copy) return copy;
      out.push_back(*copy);
    }
    return out;
  }

  Result<YAML::Node> mapping(const YAML::Node& node, int depth) {
    YAML::Node out = emptyLike(node);
    std::set<std::string> keys;  // the scalar keys out holds
    std::vector<YAML::Node> merged;
    for (const auto& entry : node) {
      auto value = resolve(entry.second, depth + 1);
      if (!value) return value;
      if (isMergeKey(entry.first)) {
        merged.push_back(*value);
        continue;
      }
      // A key written twice keeps its first value, the one a lookup finds.
      if (entry.first.IsScalar() && !keys.insert(entry.first.Scalar()).second) continue;
      auto key = resolve(entry.first, depth + 1);
      if (!key) return key;
      out.force_insert(*key, *value);
    }
    // The later of two "<<" keys wins, so it fills in first.
    for (auto source = merged.rbegin(); source != merged.rend(); ++source) {
      if (source->IsMap()) {
        addMissing(out, keys, *source);
      } else if (source->IsSequence() && allMappings(*source)) {
        for (const auto& item : *source) addMissing(out, keys, item);
      } else {
        return fail("yaml: map merge requires map or sequence of maps as the value");
      }
    }
    return out;
  }

  static bool allMappings(const YAML::Node& list) {
    for (const auto& item : list) {
      if (!item.IsMap()) return false;
    }
    return true;
  }

  static void addMissing(YAML::Node& out, std::set<std::string>& keys, const YAML::Node& source) {
    for (const auto& entry : source) {
      if (entry.first.IsScalar() && !keys.insert(entry.first.Scalar()).second) continue;
      out.force_insert(entry.first, entry.second);
    }
  }

  std::size_t left_;
};

}  // namespace

Result<YAML::Node> resolveMergeKeys(const YAML::Node& root, std::size_t maxNodes) {
  if (!root) return root;
  try {
    return Resolver(maxNodes).resolve(root, 0);
  } catch (const YAML::Exception& e) {
    return fail("yaml: " + e.msg);
  }
}

}  // namespace vrk
