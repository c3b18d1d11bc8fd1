/*
 * Walks a YAML tree recursively and builds the matching JSON value: maps and sequences descend
 * into their children, and scalars go through plainScalar unless their tag marks them as quoted.
 */
#include "util/yaml_json.h"

#include <charconv>
#include <string>

namespace vrk {

using nlohmann::json;

namespace {

json plainScalar(const std::string& text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  long long integer = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  // The whole text must be consumed: "12" is an integer, "1.5" stops at the dot and falls through
  // to the double, "1.2.3" stays a string.
  if (error == std::errc() && end == text.data() + text.size()) return integer;
  double real = 0;
  auto [realEnd, realError] = std::from_chars(text.data(), text.data() + text.size(), real);
  if (realError == std::errc() && realEnd == text.data() + text.size()) return real;
  return text;
}

}  // namespace

json yamlNodeToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      json object = json::object();
      for (const auto& entry : node) object[entry.first.Scalar()] = yamlNodeToJson(entry.second);
      return object;
    }
    case YAML::NodeType::Sequence: {
      json array = json::array();
      for (const auto& item : node) array.push_back(yamlNodeToJson(item));
      return array;
    }
    case YAML::NodeType::Scalar:
      // yaml-cpp tags a quoted scalar "!", so a quoted "true" skips the conversion.
      return node.Tag() == "!" ? json(node.Scalar()) : plainScalar(node.Scalar());
    default:
      return nullptr;
  }
}

}  // namespace vrk
