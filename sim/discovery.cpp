/*
 * Builds the JSON answers of API discovery from the table that resourceTypes() returns, so a type
 * added there appears here without further work. Groups and versions are gathered by walking that
 * table and keeping the first sight of each, which makes the table's order the order clients see.
 * A group entry serves both the list of groups and the answer for a single group. Nothing is
 * cached: the functions share no changing state and may be called in any order.
 */
#include "kubesim/discovery.h"

#include <algorithm>
#include <vector>

#include "kubesim/resource_types.h"

namespace kubesim {

using nlohmann::json;

namespace {

const std::vector<std::string> objectVerbs = {"create", "delete", "get", "list", "patch", "update", "watch"};

json groupVersion(const std::string& group, const std::string& version) {
  return {{"groupVersion", apiVersionOf(group, version)}, {"version", version}};
}

// Served groups other than core, in discovery order.
std::vector<std::string> groupNames() {
  std::vector<std::string> names;
  for (const ResourceType& type : resourceTypes()) {
    if (!type.group.empty() && std::ranges::find(names, type.group) == names.end())
      names.push_back(type.group);
  }
  return names;
}

// Versions keep the order of the table, without duplicates. The order matters because groupEntry()
// names the first one as the preferred version.
std::vector<std::string> versionsOf(const std::string& group) {
  std::vector<std::string> versions;
  for (const ResourceType& type : resourceTypes()) {
    if (type.group != group) continue;
    for (const std::string& version : type.versions) {
      if (std::ranges::find(versions, version) == versions.end()) versions.push_back(version);
    }
  }
  return versions;
}

json groupEntry(const std::string& name) {
  json versions = json::array();
  for (const std::string& version : versionsOf(name)) versions.push_back(groupVersion(name, version));
  return {{"name", name}, {"versions", versions}, {"preferredVersion", versions[0]}};
}

}  // namespace

// Splits the version at its dots after dropping a leading "v": "v1.31.4" gives major "1", a rest
// of "31.4" and so minor "31".
json versionInfo(const std::string& gitVersion) {
  std::string digits = gitVersion.substr(gitVersion.starts_with("v") ? 1 : 0);
  std::string major = digits.substr(0, digits.find('.'));
  std::string rest = digits.substr(digits.find('.') + 1);
  std::string minor = rest.substr(0, rest.find('.'));
  return {{"major", major},           {"minor", minor},
          {"gitVersion", gitVersion}, {"gitCommit", "0000000000000000000000000000000000000000"},
          {"gitTreeState", "clean"},  {"buildDate", "2024-12-10T00:00:00Z"},
          {"goVersion", "go1.22.9"},  {"compiler", "gc"},
          {"platform", "linux/amd64"}};
}

json coreVersions(const std::string& serverAddress) {
  return {{"kind", "APIVersions"},
          {"versions", {"v1"}},
          {"serverAddressByClientCIDRs", {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", serverAddress}}}}};
}

json groupList() {
  json groups = json::array();
  for (const std::string& name : groupNames()) groups.push_back(groupEntry(name));
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

std::optional<json> group(const std::string& name) {
  std::vector<std::string> names = groupNames();
  // Checked before groupEntry(), which relies on the group having a version. The core group's
  // empty name is not found either, since groupNames() leaves it out.
  if (std::ranges::find(names, name) == names.end()) return std::nullopt;
  json entry = groupEntry(name);
  entry["kind"] = "APIGroup";
  entry["apiVersion"] = "v1";
  return entry;
}

// An empty group selects the core types. Each matching type is followed directly by its
// subresources, named like "pods/log".
std::optional<json> resourceList(const std::string& group, const std::string& version) {
  json resources = json::array();
  for (const ResourceType& type : resourceTypes()) {
    if (type.group != group || std::ranges::find(type.versions, version) == type.versions.end()) continue;
    json entry = {{"name", type.plural},
                  {"singularName", type.singular},
                  {"namespaced", type.namespaced},
                  {"kind", type.kind},
                  {"verbs", type.createOnly ? std::vector<std::string>{"create"} : objectVerbs}};
    if (!type.shortNames.empty()) entry["shortNames"] = type.shortNames;
    if (type.inCategoryAll) entry["categories"] = {"all"};
    resources.push_back(entry);
    for (const Subresource& sub : type.subresources) {
      json subEntry = {{"name", type.plural + "/" + sub.name},
                       {"singularName", ""},
                       {"namespaced", type.namespaced},
                       {"kind", sub.kind},
                       {"verbs", sub.verbs}};
      // Group and version are given only when the subresource's kind belongs to another group than
      // its parent; otherwise those of the whole list apply.
      if (sub.group != type.group) {
        subEntry["group"] = sub.group;
        subEntry["version"] = sub.version;
      }
      resources.push_back(subEntry);
    }
  }
  // No type matched, so this group and version pair is not served.
  if (resources.empty()) return std::nullopt;
  return json{{"kind", "APIResourceList"},
              {"apiVersion", "v1"},
              {"groupVersion", apiVersionOf(group, version)},
              {"resources", resources}};
}

}  // namespace kubesim
