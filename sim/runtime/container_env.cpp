/*
 * Turns a pod and one of its containers into the list of environment variables for the container's
 * processes. containerEnvironment starts from the base list and applies envFrom and then env,
 * passing each value through setVariable so that names stay unique among those it adds. Secrets
 * are fetched through the caller's SecretSource and decoded by secretValues, while field
 * references are answered by podFieldValue from the manifest and the given addresses. The first
 * source that cannot be resolved and is not optional ends the work with an error, and no partial
 * environment is returned.
 */
#include "kubesim/runtime/container_env.h"

#include "util/base64.h"

#include <algorithm>
#include <cctype>

namespace kubesim {
namespace {

// Reads a string at a JSON pointer. A missing path and a value of another type both give "", so
// callers cannot tell them from an empty string.
std::string stringAt(const nlohmann::json& object, const nlohmann::json::json_pointer& pointer) {
  if (!object.contains(pointer)) return "";
  const auto& value = object.at(pointer);
  return value.is_string() ? value.get<std::string>() : "";
}

// Replaces the value in place when the name exists, so the variable keeps its first position in
// the list; otherwise appends it. The search is linear and case-sensitive.
void setVariable(std::vector<EnvVar>& env, const std::string& name, const std::string& value) {
  const auto existing =
      std::find_if(env.begin(), env.end(), [&](const EnvVar& var) { return var.first == name; });
  if (existing != env.end()) {
    existing->second = value;
  } else {
    env.emplace_back(name, value);
  }
}

// A reference is required unless "optional" is the boolean true; the string "true" does not count.
bool isOptional(const nlohmann::json& reference) {
  return reference.contains("optional") && reference["optional"].is_boolean() &&
         reference["optional"].get<bool>();
}

std::string podNamespace(const nlohmann::json& pod) {
  return stringAt(pod, "/metadata/namespace"_json_pointer);
}

// A label or annotation named in metadata.labels['key'] form.
std::optional<std::string> subscriptedKey(const std::string& fieldPath, const std::string& prefix) {
  if (!fieldPath.starts_with(prefix + "['") || !fieldPath.ends_with("']")) return std::nullopt;
  // Cuts off the prefix plus two characters at each end. For metadata.labels['app'] the prefix has
  // 15 characters and the path 22, so the key starts at 17 and is 22 - 15 - 4 = 3 long: app.
  return fieldPath.substr(prefix.size() + 2, fieldPath.size() - prefix.size() - 4);
}

// Adds every usable value of one secret under prefix + key: with the prefix DB_, the key USER
// becomes DB_USER. A missing optional secret adds nothing and still counts as success.
vrk::Status addSecretSource(std::vector<EnvVar>& env, const nlohmann::json& source,
                            const SecretSource& secrets) {
  const auto& reference = source["secretRef"];
  const std::string name = reference.value("name", "");
  const auto secret = secrets(name);
  if (!secret) {
    if (isOptional(reference)) return {};
    return vrk::fail("secret \"" + name + "\" not found");
  }
  const std::string prefix = source.value("prefix", "");
  for (const auto& [key, value] : secretValues(*secret)) {
    // Names with "=" cannot be environment variables; a kubelet skips them.
    if ((prefix + key).find('=') != std::string::npos) continue;
    setVariable(env, prefix + key, value);
  }
  return {};
}

// Has three outcomes: the value, nullopt when the secret or the key is missing but the reference
// is optional, and an error when it is required. An existing key with an empty value is still a
// value, not nullopt.
vrk::Result<std::optional<std::string>> secretKeyValue(const nlohmann::json& pod,
                                                       const nlohmann::json& reference,
                                                       const SecretSource& secrets) {
  const std::string name = reference.value("name", "");
  const std::string key = reference.value("key", "");
  const auto secret = secrets(name);
  if (!secret) {
    if (isOptional(reference)) return std::optional<std::string>{};
    return vrk::fail("secret \"" + name + "\" not found");
  }
  for (const auto& [candidate, value] : secretValues(*secret)) {
    if (candidate == key) return std::optional<std::string>{value};
  }
  if (isOptional(reference)) return std::optional<std::string>{};
  return vrk::fail("couldn't find key " + key + " in Secret " + podNamespace(pod) + "/" + name);
}

// The value of one env entry; nullopt when an optional reference is missing.
vrk::Result<std::optional<std::string>> entryValue(const nlohmann::json& pod, const nlohmann::json& entry,
                                                   const PodAddresses& addresses,
                                                   const SecretSource& secrets) {
  // An entry with neither valueFrom nor value is set to the empty string rather than left out.
  if (!entry.contains("valueFrom")) return std::optional<std::string>{entry.value("value", "")};
  const auto& from = entry["valueFrom"];
  if (from.contains("fieldRef")) {
    auto value = podFieldValue(pod, from["fieldRef"].value("fieldPath", ""), addresses);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>{std::move(*value)};
  }
  if (from.contains("secretKeyRef")) return secretKeyValue(pod, from["secretKeyRef"], secrets);
  // Config maps are not looked up: an optional reference counts as missing, and a required one
  // fails as not found.
  if (from.contains("configMapKeyRef")) {
    if (isOptional(from["configMapKeyRef"])) return std::optional<std::string>{};
    return vrk::fail("configmap \"" + from["configMapKeyRef"].value("name", "") + "\" not found");
  }
  return vrk::fail("kubesim does not support this valueFrom source of " + entry.value("name", ""));
}

}  // namespace

// A label or annotation the pod does not have gives an empty string, while a path of an unknown
// form is an error. The plural podIPs and hostIPs give the same single address as the singular
// forms.
vrk::Result<std::string> podFieldValue(const nlohmann::json& pod, const std::string& fieldPath,
                                       const PodAddresses& addresses) {
  if (fieldPath == "metadata.name") return stringAt(pod, "/metadata/name"_json_pointer);
  if (fieldPath == "metadata.namespace") return podNamespace(pod);
  if (fieldPath == "metadata.uid") return stringAt(pod, "/metadata/uid"_json_pointer);
  if (fieldPath == "spec.nodeName") return stringAt(pod, "/spec/nodeName"_json_pointer);
  if (fieldPath == "spec.serviceAccountName") return stringAt(pod, "/spec/serviceAccountName"_json_pointer);
  if (fieldPath == "status.podIP" || fieldPath == "status.podIPs") return addresses.podIP;
  if (fieldPath == "status.hostIP" || fieldPath == "status.hostIPs") return addresses.hostIP;
  for (const std::string map : {"labels", "annotations"}) {
    if (const auto key = subscriptedKey(fieldPath, "metadata." + map)) {
      const auto& values = pod["metadata"].value(map, nlohmann::json::object());
      return values.contains(*key) && values[*key].is_string() ? values[*key].get<std::string>()
                                                               : std::string{};
    }
  }
  return vrk::fail("unsupported fieldPath: " + fieldPath);
}

std::vector<EnvVar> secretValues(const nlohmann::json& secret) {
  std::vector<EnvVar> values;
  if (secret.contains("data") && secret["data"].is_object()) {
    for (const auto& [key, value] : secret["data"].items()) {
      if (!value.is_string()) continue;
      // A value that does not decode is left out without an error, so a required reference to it
      // later fails as a missing key.
      if (auto decoded = vrk::decodeBase64(value.get<std::string>())) setVariable(values, key, *decoded);
    }
  }
  // Runs after data so that a key present in both ends up with its stringData value, which is
  // plain text and not decoded.
  if (secret.contains("stringData") && secret["stringData"].is_object()) {
    for (const auto& [key, value] : secret["stringData"].items()) {
      if (value.is_string()) setVariable(values, key, value.get<std::string>());
    }
  }
  return values;
}

vrk::Result<std::vector<EnvVar>> containerEnvironment(const nlohmann::json& pod,
                                                      const nlohmann::json& container,
                                                      const PodAddresses& addresses, std::vector<EnvVar> base,
                                                      const SecretSource& secrets) {
  std::vector<EnvVar> env = std::move(base);
  for (const auto& source : container.value("envFrom", nlohmann::json::array())) {
    if (source.contains("secretRef")) {
      if (auto added = addSecretSource(env, source, secrets); !added) return std::unexpected(added.error());
    } else if (source.contains("configMapRef") && !isOptional(source["configMapRef"])) {
      return vrk::fail("configmap \"" + source["configMapRef"].value("name", "") + "\" not found");
    }
  }
  for (const auto& entry : container.value("env", nlohmann::json::array())) {
    auto value = entryValue(pod, entry, addresses, secrets);
    if (!value) return std::unexpected(value.error());
    // An empty optional means an optional reference was missing: the variable is not set at all,
    // and a value from base or envFrom under the same name stays.
    if (*value) setVariable(env, entry.value("name", ""), **value);
  }
  return env;
}

}  // namespace kubesim
