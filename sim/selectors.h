// Label and field selectors of list and watch requests. Labels take the
// equality forms (`a=b`, `a==b`, `a!=b`) and the existence forms (`a`, `!a`),
// comma-joined; fields take the equality forms on the few fields the API
// server indexes.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kubesim {

struct Requirement {
  enum class Op { equals, notEquals, exists, notExists };
  std::string key;
  Op op = Op::equals;
  std::string value;
};

class LabelSelector {
 public:
  // An empty text selects everything. The error is the API server's message.
  static std::expected<LabelSelector, std::string> parse(const std::string& text);
  // The selector of a deployment's spec.selector.matchLabels.
  static LabelSelector fromMatchLabels(const nlohmann::json& matchLabels);

  bool matches(const nlohmann::json& labels) const;
  bool empty() const { return requirements_.empty(); }
  // "k=v,k2=v2", as a Scale's status.selector shows it.
  std::string text() const;

 private:
  std::vector<Requirement> requirements_;
};

class FieldSelector {
 public:
  static std::expected<FieldSelector, std::string> parse(const std::string& text);
  bool matches(const nlohmann::json& object) const;

 private:
  std::vector<Requirement> requirements_;
};

}  // namespace kubesim
