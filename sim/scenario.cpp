/*
 * Turns scenario text into a Scenario and later fills a cluster from it. Parsing expands
 * placeholders, converts the YAML to JSON and reads the settings, users and API faults at once,
 * while the object sections stay unread in root. seedCluster converts root again, and small
 * builder functions turn each section's short entries into manifests that are created through the
 * cluster. Missing or mistyped fields throw JSON exceptions inside the helpers; the two public
 * functions catch them and return them as errors.
 */
#include "kubesim/scenario.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kubesim/rbac.h"
#include "kubesim/volume_files.h"
#include "util/build_settings.h"
#include "util/yaml_json.h"

namespace kubesim {

namespace fs = std::filesystem;
using nlohmann::json;

// Replaces placeholder by placeholder, in the order of the table. The search resumes after the
// inserted value, so a value that contained its own placeholder could not loop forever. Any other
// ${...} text is left as it is.
std::string expandPlaceholders(std::string text) {
  const std::pair<std::string, std::string> values[] = {
      {"${VRKImageName}", vrk::settings::VRKImageName},
      {"${ProjectApiGroup}", vrk::settings::ProjectApiGroup},
      {"${PlatformLabelPrefix}", vrk::settings::PlatformLabelPrefix},
  };
  for (const auto& [placeholder, value] : values) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  return text;
}

namespace {

// A section that is missing or is not a list reads as an empty list, so callers can loop without
// checking.
json section(const json& root, const char* name) {
  auto found = root.find(name);
  return found != root.end() && found->is_array() ? *found : json::array();
}

// Settings that the scenario does not give keep the defaults of Settings. A value of the wrong
// type throws, and parseScenario reports it.
Settings settingsOf(const json& root) {
  Settings settings;
  json given = root.value("settings", json::object());
  if (given.contains("terminationDelayMs"))
    settings.terminationDelay = std::chrono::milliseconds(given["terminationDelayMs"].get<long>());
  if (given.contains("serverVersion")) settings.serverVersion = given["serverVersion"].get<std::string>();
  for (const json& storageClass : given.value("pendingStorageClasses", json::array()))
    settings.pendingStorageClasses.insert(storageClass.get<std::string>());
  return settings;
}

vrk::Result<std::vector<User>> usersOf(const json& root) {
  std::vector<User> users;
  for (const json& entry : section(root, "users")) {
    const std::map<std::string, Access> accesses = {
        {"full", Access::full}, {"read-only", Access::readOnly}, {"rbac", Access::rbac}};
    // A user without an access field gets full access. The name is required, while an absent token
    // becomes an empty string and absent groups an empty list.
    std::string access = entry.value("access", "full");
    if (!accesses.contains(access))
      return vrk::fail("scenario: user access must be \"full\", \"read-only\" or \"rbac\", not \"" + access +
                       "\"");
    users.push_back({entry.at("name").get<std::string>(), entry.value("token", ""), accesses.at(access),
                     entry.value("groups", std::vector<std::string>())});
  }
  return users;
}

vrk::Result<std::vector<ApiFault>> faultsOf(const json& root) {
  std::vector<ApiFault> faults;
  for (const json& entry : section(root, "faults")) {
    // The "faults" list holds both API faults and runtime faults, so an entry of the other sort is
    // skipped here rather than refused.
    if (!Faults::isApiFault(entry)) continue;  // the runtime's
    auto fault = Faults::parse(entry);
    if (!fault) return vrk::fail("scenario: " + fault.error());
    faults.push_back(*fault);
  }
  return faults;
}

// Throws when the name is missing, or the namespace for a namespaced kind. Labels and annotations
// are copied only when given, so the manifest holds no empty maps for them.
json metadataOf(const json& entry, bool namespaced) {
  json metadata = {{"name", entry.at("name")}};
  if (namespaced) metadata["namespace"] = entry.at("namespace");
  for (const char* key : {"labels", "annotations"}) {
    if (entry.contains(key)) metadata[key] = entry[key];
  }
  return metadata;
}

json namespaceManifest(const json& entry) {
  return {{"metadata", metadataOf(entry, false)}};
}

// Starts from a copy of the whole entry, so fields not handled here reach the manifest unchanged
// at its top level. The namespace defaults to the project's name: an entry named demo with no
// namespace lands in namespace demo.
json projectManifest(const json& entry) {
  json project = entry;
  json metadata = {{"name", entry.at("name")}, {"namespace", entry.value("namespace", entry.at("name"))}};
  if (entry.contains("labels")) metadata["labels"] = entry["labels"];
  project["metadata"] = metadata;
  // These now live under metadata, so their short forms are removed from the top level.
  for (const char* key : {"name", "namespace", "labels"}) project.erase(key);
  for (const char* key : {"customer", "platformId", "projectId"}) {
    if (!project.contains(key)) project[key] = "";
  }
  // Fills in only what is absent, so a scenario may give an endpoint alone and still get an empty
  // secretName.
  json minio = project.value("minio", json::object());
  if (!minio.contains("endpoint")) minio["endpoint"] = "";
  if (!minio.contains("secretName")) minio["secretName"] = "";
  project["minio"] = minio;
  return project;
}

json secretManifest(const json& entry) {
  json secret = {{"metadata", metadataOf(entry, true)}, {"type", entry.value("type", "Opaque")}};
  for (const char* key : {"data", "stringData"}) {
    if (entry.contains(key)) secret[key] = entry[key];
  }
  return secret;
}

json claimManifest(const json& entry) {
  json spec = {{"accessModes", entry.value("accessModes", json::array({"ReadWriteOnce"}))},
               {"resources", {{"requests", {{"storage", entry.value("storage", "1Gi")}}}}}};
  // Left out rather than set to an empty string, because Kubernetes tells the two apart: an absent
  // class asks for the default one, an empty string for none.
  if (entry.contains("storageClassName")) spec["storageClassName"] = entry["storageClassName"];
  return {{"metadata", metadataOf(entry, true)}, {"spec", spec}};
}

// The entry's selector is a plain map of labels, wrapped in matchLabels here. Without one the
// template's own labels are used, so a template labelled app: web is selected by app: web, which
// keeps the deployment matching its own pods.
json deploymentManifest(const json& entry) {
  json podTemplate = entry.value("template", json::object());
  json templateLabels = podTemplate.value("/metadata/labels"_json_pointer, json::object());
  json selector = entry.value("selector", templateLabels);
  json spec = {{"replicas", entry.value("replicas", 1)},
               {"selector", {{"matchLabels", selector}}},
               {"template", podTemplate}};
  return {{"metadata", metadataOf(entry, true)}, {"spec", spec}};
}

json podManifest(const json& entry) {
  return {{"metadata", metadataOf(entry, true)}, {"spec", entry.value("spec", json::object())}};
}

json cronJobManifest(const json& entry) {
  json spec = entry.value("spec", json::object());
  // A schedule beside the name is a shorthand and wins over one inside spec.
  if (entry.contains("schedule")) spec["schedule"] = entry["schedule"];
  return {{"metadata", metadataOf(entry, true)}, {"spec", spec}};
}

json serviceAccountManifest(const json& entry) {
  return {{"metadata", metadataOf(entry, true)}};
}

// Turns the result of a create call into a status whose message names the kind and the entry, so
// that the scenario's author can find it.
vrk::Status created(const ApiResult<json>& result, const char* what, const json& entry) {
  if (result) return {};
  return vrk::fail(
      fmt::format("scenario: {} \"{}\": {}", what, entry.value("name", ""), result.error().message));
}

// Creates the claim first and writes its files only when that succeeded and the folder was not
// there before.
vrk::Status seedClaim(Cluster& cluster, const json& entry) {
  std::string ns = entry.at("namespace").get<std::string>();
  std::string name = entry.at("name").get<std::string>();
  fs::path folder = cluster.volumePath(ns, name);
  // Must be asked before the claim is created, so that the answer tells what an earlier run left
  // behind and not what this one made.
  bool fresh = !fs::exists(folder);
  // Only the exact phase "Pending" leaves the claim pending; any other value, or none, binds it.
  ClaimSetup setup{ClaimSetup::Folder::keepExisting, entry.value("phase", "Bound") == "Pending"
                                                         ? ClaimSetup::Binding::pending
                                                         : ClaimSetup::Binding::bound};
  auto claim = cluster.create(types::claims(), "v1", ns, claimManifest(entry), setup);
  if (auto status = created(claim, "claim", entry); !status) return status;
  if (!fresh) return {};
  if (auto written = writeVolumeFiles(folder, entry.value("files", json::array())); !written)
    return vrk::fail(fmt::format("scenario: claim \"{}\": {}", name, written.error().message()));
  return {};
}

// A complete manifest of any served kind, as `kubectl create -f` takes it.
vrk::Status seedManifest(Cluster& cluster, const json& manifest) {
  std::string apiVersion = manifest.value("apiVersion", "");
  // "apps/v1" gives group "apps" and version "v1". A core "v1" has no slash: the group is empty,
  // and below npos + 1 wraps to 0, so the whole string is the version.
  std::string group =
      apiVersion.find('/') == std::string::npos ? "" : apiVersion.substr(0, apiVersion.find('/'));
  std::string version = apiVersion.substr(apiVersion.find('/') + 1);
  const ResourceType* type = findResourceTypeByKind(group, version, manifest.value("kind", ""));
  const json metadata = manifest.value("metadata", json::object());
  if (!type)
    return vrk::fail(fmt::format("scenario: object \"{}\": no served kind {} in {}",
                                 metadata.value("name", ""), manifest.value("kind", ""), apiVersion));
  // A namespaced manifest without a namespace goes to "default", as with kubectl; a cluster-scoped
  // kind gets an empty one.
  std::string ns = type->namespaced ? metadata.value("namespace", "default") : "";
  return created(cluster.create(*type, version, ns, manifest), "object", metadata);
}

// Creates the sections in a fixed order, namespaces first so that they are there for the objects
// placed in them, and secrets and claims ahead of the deployments and pods that may refer to them.
// The first failure ends the seeding, and the objects created up to then stay.
vrk::Status seedObjects(Cluster& cluster, const json& root) {
  for (const json& entry : section(root, "namespaces")) {
    auto space = cluster.create(types::namespaces(), "v1", "", namespaceManifest(entry));
    if (!space && space.error().reason == "AlreadyExists") {
      // "default" and "kube-system" always exist: take the scenario's labels
      // onto them.
      const json labels = entry.value("labels", json::object());
      // The labels are merged: a key given by the scenario replaces the same key, and other labels
      // of the namespace remain.
      cluster.store().update("namespaces", "", entry.at("name"), [&](json& object) {
        for (const auto& [key, value] : labels.items()) object["metadata"]["labels"][key] = value;
        return true;
      });
      continue;
    }
    if (auto status = created(space, "namespace", entry); !status) return status;
  }
  for (const json& entry : section(root, "secrets")) {
    if (auto status =
            created(cluster.create(types::secrets(), "v1", entry.at("namespace"), secretManifest(entry)),
                    "secret", entry);
        !status)
      return status;
  }
  for (const json& entry : section(root, "claims")) {
    if (auto status = seedClaim(cluster, entry); !status) return status;
  }
  for (const json& entry : section(root, "projects")) {
    json manifest = projectManifest(entry);
    // Read back from the manifest and not from the entry, since projectManifest may have filled in
    // the default.
    std::string ns = manifest["metadata"]["namespace"];
    if (auto status = created(cluster.create(types::projects(), "v1alpha1", ns, manifest), "project", entry);
        !status)
      return status;
  }
  for (const json& entry : section(root, "cronjobs")) {
    if (auto status =
            created(cluster.create(types::cronJobs(), "v1", entry.at("namespace"), cronJobManifest(entry)),
                    "cronjob", entry);
        !status)
      return status;
  }
  for (const json& entry : section(root, "deployments")) {
    if (auto status = created(
            cluster.create(types::deployments(), "v1", entry.at("namespace"), deploymentManifest(entry)),
            "deployment", entry);
        !status)
      return status;
  }
  for (const json& entry : section(root, "pods")) {
    if (auto status = created(cluster.create(types::pods(), "v1", entry.at("namespace"), podManifest(entry)),
                              "pod", entry);
        !status)
      return status;
  }
  for (const json& entry : section(root, "serviceAccounts")) {
    auto account =
        cluster.create(types::serviceAccounts(), "v1", entry.at("namespace"), serviceAccountManifest(entry));
    // Every namespace has its "default" account already.
    if (!account && account.error().reason == "AlreadyExists") continue;
    if (auto status = created(account, "service account", entry); !status) return status;
  }
  for (const json& manifest : section(root, "objects")) {
    if (auto status = seedManifest(cluster, manifest); !status) return status;
  }
  return {};
}

}  // namespace

// Checks the settings, users and faults but not the object sections: a pod without a namespace
// parses here and fails only in seedCluster.
vrk::Result<Scenario> parseScenario(const std::string& text) {
  try {
    Scenario scenario;
    // Placeholders are replaced before the YAML is parsed, so they work anywhere in the text, keys
    // included, and an inserted value is itself read as YAML.
    scenario.root = YAML::Load(expandPlaceholders(text));
    json root = vrk::yamlNodeToJson(scenario.root);
    // A null top level counts as a scenario with nothing in it.
    if (root.is_null()) root = json::object();
    if (!root.is_object()) return vrk::fail("scenario: the top level must be a map");
    scenario.settings = settingsOf(root);
    auto users = usersOf(root);
    if (!users) return std::unexpected(users.error());
    scenario.users = std::move(*users);
    auto faults = faultsOf(root);
    if (!faults) return std::unexpected(faults.error());
    scenario.faults = std::move(*faults);
    return scenario;
  } catch (const YAML::Exception& error) {
    return vrk::fail(std::string("scenario: ") + error.what());
  } catch (const json::exception& error) {
    return vrk::fail(std::string("scenario: ") + error.what());
  }
}

vrk::Result<Scenario> loadScenario(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return vrk::fail("cannot read scenario " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return parseScenario(text.str());
}

// The results for the two built-in namespaces are ignored; when the scenario lists them too,
// seedObjects meets AlreadyExists and merges its labels. A failure part way does not undo what was
// created.
vrk::Status seedCluster(Cluster& cluster, const Scenario& scenario) {
  // "default" and "kube-system" exist in every cluster; a scenario may
  // still list them.
  for (const char* name : {"default", "kube-system"})
    cluster.create(types::namespaces(), "v1", "", {{"metadata", {{"name", name}}}});
  try {
    if (auto seeded = seedObjects(cluster, vrk::yamlNodeToJson(scenario.root)); !seeded) return seeded;
    // After the scenario's objects, so that a scenario may bring its own.
    for (const json& object : defaultRbacObjects()) {
      const ResourceType& type =
          object["kind"] == "ClusterRole" ? types::clusterRoles() : types::clusterRoleBindings();
      // The result is ignored on purpose of the order above: where the scenario brought an object
      // of the same name, this create fails and the scenario's stays.
      cluster.create(type, "v1", "", object);
    }
    return {};
  } catch (const json::exception& error) {
    return vrk::fail(std::string("scenario: ") + error.what());
  }
}

}  // namespace kubesim
