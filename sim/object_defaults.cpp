/*
 * Turns the JSON that a client posts into the object to be stored, or into the API error that
 * refuses it. prepareNewObject() first settles what is common to the types, namely kind, metadata,
 * name and namespace, and then passes the object to the function for its type, which checks it and
 * fills in defaults in place. updateProblem() is the way in for replacements and repeats only the
 * checks in objectProblem(), which cover roles, bindings and leases. The first problem found ends
 * the work. Pods and deployment templates share defaultPodSpec(), so both get the same defaults.
 */
#include "kubesim/object_defaults.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <vector>

#include "kubesim/objects.h"
#include "kubesim/selectors.h"
#include "util/base64.h"

namespace kubesim {

using nlohmann::json;

// The group is added after a dot, as in "Deployment.apps"; core kinds stay bare, as in "Pod".
std::string qualifiedKind(const ResourceType& type) {
  return type.group.empty() ? type.kind : type.kind + "." + type.group;
}

namespace {

// Carries what an "invalid" error needs besides the problem itself, so the checks below pass on
// just a field and its fault. The type is held by reference and must outlive the check.
struct Check {
  const ResourceType& type;
  std::string name;
  ApiError fail(const std::string& fieldProblem) const {
    return invalid(qualifiedKind(type), type.groupResource(), name, fieldProblem);
  }
};

const char* const subdomainRule =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
const char* const labelRule =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start "
    "and "
    "end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

// Returns the problem, or nothing for a valid name. Namespaces must be a single label of up to 63
// characters, other types outside RBAC may use dots and up to 253: "a.b" can name a pod but not a
// namespace. An empty name is refused by the caller beforehand.
std::optional<std::string> nameProblem(const ResourceType& type, const std::string& name) {
  static const std::regex subdomain("[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*");
  static const std::regex label("[a-z0-9]([-a-z0-9]*[a-z0-9])?");
  // Roles and bindings are named like path segments: "system:discovery".
  if (type.group == rbacGroup) {
    if (name == "." || name == ".." || name.find_first_of("/%") != std::string::npos)
      return fmt::format(
          "metadata.name: Invalid value: \"{}\": may not contain '/' or '%' and may not be '.' or "
          "'..'",
          name);
    return std::nullopt;
  }
  bool asLabel = type.plural == "namespaces";
  size_t limit = asLabel ? 63 : 253;
  // The length is tested before the pattern, so the regex never runs over a very long name.
  if (name.size() > limit)
    return fmt::format("metadata.name: Invalid value: \"{}\": must be no more than {} characters", name,
                       limit);
  if (!std::regex_match(name, asLabel ? label : subdomain))
    return fmt::format("metadata.name: Invalid value: \"{}\": {}", name, asLabel ? labelRule : subdomainRule);
  return std::nullopt;
}

// Five characters taken as base-27 digits, lowest first, from a scrambled counter. The first call
// gets 2654435761, whose remainders 16, 8, 8, 21 and 26 give "vll49". The atomic counter gives
// concurrent callers different values. It starts over with the process, so the same sequence
// returns, and as five digits hold fewer values than the 32-bit number, suffixes can also repeat
// within a long run.
std::string generatedSuffix() {
  static std::atomic<unsigned> counter{0};
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  unsigned value = ++counter * 2654435761u;
  std::string suffix;
  for (int i = 0; i < 5; ++i) {
    suffix += alphabet[value % 27];
    value /= 27;
  }
  return suffix;
}

// Only the part after the last slash is searched, so the colon of a registry port is not taken for
// a tag: "localhost:5000/app" has no tag and gives "Always", while "app:1.2" gives "IfNotPresent".
// A digest pins the image, so it is tested before the tag.
std::string defaultPullPolicy(const std::string& image) {
  size_t slash = image.rfind('/');
  std::string last = image.substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.find('@') != std::string::npos) return "IfNotPresent";
  size_t colon = last.rfind(':');
  if (colon == std::string::npos || last.substr(colon + 1) == "latest") return "Always";
  return "IfNotPresent";
}

// Checks one list of containers against the names of the pod's volumes. The list must exist in
// spec, since reading a missing key of a const JSON object is undefined; callers make sure of
// that.
std::optional<ApiError> checkContainers(const Check& check, const json& spec, const char* listName,
                                        const std::set<std::string>& volumes) {
  const json& containers = spec[listName];
  for (size_t i = 0; i < containers.size(); ++i) {
    std::string at = fmt::format("spec.{}[{}]", listName, i);
    const json& container = containers[i];
    if (!container.is_object()) return check.fail(at + ": Invalid value: must be an object");
    if (container.value("name", "").empty()) return check.fail(at + ".name: Required value");
    if (container.value("image", "").empty()) return check.fail(at + ".image: Required value");
    const json mounts = container.value("volumeMounts", json::array());
    for (size_t m = 0; m < mounts.size(); ++m) {
      std::string volume = mounts[m].value("name", "");
      // A mount has to name a volume that the same pod declares.
      if (!volumes.contains(volume))
        return check.fail(fmt::format("{}.volumeMounts[{}].name: Not found: \"{}\"", at, m, volume));
      if (mounts[m].value("mountPath", "").empty())
        return check.fail(fmt::format("{}.volumeMounts[{}].mountPath: Required value", at, m));
    }
  }
  return std::nullopt;
}

std::optional<ApiError> preparePod(const Check& check, json& pod) {
  // Indexing adds a null "spec" when there is none, and the next line then refuses it.
  json& spec = pod["spec"];
  if (!spec.is_object()) return check.fail("spec.containers: Required value");
  if (!spec.contains("containers") || !spec["containers"].is_array() || spec["containers"].empty())
    return check.fail("spec.containers: Required value");
  // Gathered before the containers are checked, because init containers and ordinary ones mount
  // from the same volumes.
  std::set<std::string> volumes;
  for (const json& volume : spec.value("volumes", json::array())) volumes.insert(volume.value("name", ""));
  if (auto problem = checkContainers(check, spec, "containers", volumes)) return problem;
  if (spec.contains("initContainers")) {
    if (auto problem = checkContainers(check, spec, "initContainers", volumes)) return problem;
  }
  defaultPodSpec(spec);
  // Replaces whatever status the client sent; a new pod starts as Pending.
  pod["status"] = {{"phase", "Pending"}, {"qosClass", "BestEffort"}};
  return std::nullopt;
}

// Requires access modes and a storage request, then fills in the volume mode and the storage
// class. A class that is given, even an empty one, is kept.
std::optional<ApiError> prepareClaim(const Check& check, json& claim) {
  json& spec = claim["spec"];
  if (!spec.is_object() || !spec.contains("accessModes") || spec["accessModes"].empty())
    return check.fail("spec.accessModes: Required value");
  if (!spec.contains("/resources/requests/storage"_json_pointer))
    return check.fail("spec.resources[storage]: Required value");
  if (!spec.contains("volumeMode")) spec["volumeMode"] = "Filesystem";
  if (!spec.contains("storageClassName")) spec["storageClassName"] = "standard";
  // Replaces any finalizers the client sent. This one keeps a deleted claim in place until the
  // claim-protection controller releases it.
  claim["metadata"]["finalizers"] = json::array({"kubernetes.io/pvc-protection"});
  claim["status"] = {{"phase", "Pending"}};
  return std::nullopt;
}

std::optional<ApiError> prepareSecret(const Check& check, json& secret) {
  if (!secret.contains("type")) secret["type"] = "Opaque";
  json data = secret.value("data", json::object());
  if (!data.is_object()) return check.fail("data: Invalid value: must be a map");
  const json stringData = secret.value("stringData", json::object());
  // Plain values are encoded and written over data, so stringData wins when a key is in both:
  // {"k": "a"} there becomes "YQ==" under "k" in data.
  for (const auto& [key, value] : stringData.items()) {
    if (value.is_string()) data[key] = vrk::encodeBase64(value.get<std::string>());
  }
  // Write-only input: the stored secret holds its values only in data.
  secret.erase("stringData");
  if (!data.empty()) secret["data"] = data;
  return std::nullopt;
}

std::optional<ApiError> prepareDeployment(const Check& check, json& deployment) {
  json& spec = deployment["spec"];
  // An empty selector is refused along with a missing one.
  if (!spec.is_object() || !spec.contains("/selector/matchLabels"_json_pointer) ||
      spec["selector"]["matchLabels"].empty())
    return check.fail("spec.selector: Required value");
  LabelSelector selector = LabelSelector::fromMatchLabels(spec["selector"]["matchLabels"]);
  json templateLabels = spec.value("/template/metadata/labels"_json_pointer, json::object());
  // The template's labels end up on the pods, so a selector that missed them would leave the
  // deployment unable to find its own pods. A missing template counts as having no labels and
  // fails here too.
  if (!selector.matches(templateLabels))
    return check.fail(
        "spec.template.metadata.labels: Invalid value: `selector` does not match template `labels`");
  // The template is known to exist at this point, because its labels have just matched a selector
  // that is not empty.
  json& podSpec = spec["template"]["spec"];
  if (!podSpec.is_object() || !podSpec.contains("containers") || podSpec["containers"].empty())
    return check.fail("spec.template.spec.containers: Required value");
  if (!spec.contains("replicas")) spec["replicas"] = 1;
  if (!spec.contains("strategy"))
    spec["strategy"] = {{"type", "RollingUpdate"},
                        {"rollingUpdate", {{"maxSurge", "25%"}, {"maxUnavailable", "25%"}}}};
  if (!spec.contains("revisionHistoryLimit")) spec["revisionHistoryLimit"] = 10;
  if (!spec.contains("progressDeadlineSeconds")) spec["progressDeadlineSeconds"] = 600;
  defaultPodSpec(podSpec);
  deployment["status"] = json::object();
  return std::nullopt;
}

// Writes a list the way Go prints a string slice, as the API server's messages do: ["/a", "/b"]
// becomes []string{"/a", "/b"}. dump() supplies the quotes.
std::string quotedList(const json& values) {
  std::string text;
  for (const json& value : values) text += (text.empty() ? "" : ", ") + value.dump();
  return "[]string{" + text + "}";
}

// A rule covers either resources or non-resource URLs, never both, and needs a verb in either
// case. URLs belong to no namespace, so only cluster roles may list them.
std::optional<ApiError> prepareRole(const Check& check, json& role, bool namespaced) {
  json& rules = role["rules"];
  // A role without rules is valid and is stored with an empty list.
  if (rules.is_null()) rules = json::array();
  if (!rules.is_array()) return check.fail("rules: Invalid value: must be a list");
  for (size_t i = 0; i < rules.size(); ++i) {
    const json& rule = rules[i];
    std::string at = fmt::format("rules[{}]", i);
    if (!rule.is_object()) return check.fail(at + ": Invalid value: must be an object");
    if (rule.value("verbs", json::array()).empty())
      return check.fail(at + ".verbs: Required value: verbs must contain at least one value");
    const json paths = rule.value("nonResourceURLs", json::array());
    if (!paths.empty()) {
      if (namespaced)
        return check.fail(
            fmt::format("{}.nonResourceURLs: Invalid value: {}: namespaced rules cannot apply to "
                        "non-resource URLs",
                        at, quotedList(paths)));
      if (!rule.value("apiGroups", json::array()).empty() || !rule.value("resources", json::array()).empty())
        return check.fail(
            fmt::format("{}.nonResourceURLs: Invalid value: {}: rules cannot apply to both "
                        "regular resources and non-resource URLs",
                        at, quotedList(paths)));
      // A rule for URLs is complete here; the groups and resources required below apply only to
      // resource rules.
      continue;
    }
    // The list must have an entry, but the entry may be the empty string: [""] names the core
    // group and passes.
    if (rule.value("apiGroups", json::array()).empty())
      return check.fail(at + ".apiGroups: Required value: resource rules must supply at least one api group");
    if (rule.value("resources", json::array()).empty())
      return check.fail(at + ".resources: Required value: resource rules must supply at least one resource");
  }
  return std::nullopt;
}

// A binding in a namespace may refer to a Role or a ClusterRole, a cluster-wide one only to a
// ClusterRole, since a Role exists within a namespace.
std::optional<ApiError> prepareBinding(const Check& check, json& binding, bool namespaced) {
  const json roleRef = binding.value("roleRef", json::object());
  std::string group = roleRef.value("apiGroup", "");
  std::string kind = roleRef.value("kind", "");
  if (group != rbacGroup)
    return check.fail(fmt::format("roleRef.apiGroup: Unsupported value: \"{}\": supported values: \"{}\"",
                                  group, rbacGroup));
  if (namespaced && kind != "Role" && kind != "ClusterRole")
    return check.fail(fmt::format(
        "roleRef.kind: Unsupported value: \"{}\": supported values: \"Role\", \"ClusterRole\"", kind));
  if (!namespaced && kind != "ClusterRole")
    return check.fail(
        fmt::format("roleRef.kind: Unsupported value: \"{}\": supported values: \"ClusterRole\"", kind));
  if (roleRef.value("name", "").empty()) return check.fail("roleRef.name: Required value");
  json& subjects = binding["subjects"];
  // Indexing has added a null member if there was none, so it is taken out again. A binding
  // without subjects is valid.
  if (subjects.is_null()) {
    binding.erase("subjects");
    return std::nullopt;
  }
  for (size_t i = 0; i < subjects.size(); ++i) {
    json& subject = subjects[i];
    std::string at = fmt::format("subjects[{}]", i);
    std::string subjectKind = subject.value("kind", "");
    if (subjectKind != "ServiceAccount" && subjectKind != "User" && subjectKind != "Group")
      return check.fail(
          fmt::format("{}.kind: Unsupported value: \"{}\": supported values: \"ServiceAccount\", "
                      "\"User\", \"Group\"",
                      at, subjectKind));
    if (subject.value("name", "").empty()) return check.fail(at + ".name: Required value");
    // Service accounts live in namespaces, and a cluster-wide binding has none of its own that
    // could hint at which is meant.
    if (subjectKind == "ServiceAccount" && !namespaced && subject.value("namespace", "").empty())
      return check.fail(at + ".namespace: Required value");
    if (subjectKind != "ServiceAccount" && !subject.contains("apiGroup")) subject["apiGroup"] = rbacGroup;
  }
  return std::nullopt;
}

// Both fields are optional and are checked only when present. A duration of 0 is refused, while 0
// transitions is fine.
std::optional<ApiError> prepareLease(const Check& check, const json& lease) {
  const json spec = lease.value("spec", json::object());
  if (spec.contains("leaseDurationSeconds") && spec["leaseDurationSeconds"].get<long>() <= 0)
    return check.fail(fmt::format("spec.leaseDurationSeconds: Invalid value: {}: must be greater than 0",
                                  spec["leaseDurationSeconds"].get<long>()));
  if (spec.contains("leaseTransitions") && spec["leaseTransitions"].get<long>() < 0)
    return check.fail(
        fmt::format("spec.leaseTransitions: Invalid value: {}: must be greater than or equal to 0",
                    spec["leaseTransitions"].get<long>()));
  return std::nullopt;
}

// The checks an object passes whether it is new or replaces another.
std::optional<ApiError> objectProblem(const Check& check, json& object) {
  const ResourceType& type = check.type;
  // Types are compared by address, so the caller must pass the very object that the accessor
  // returns; a copy of it would match nothing and skip the checks.
  if (&type == &types::roles() || &type == &types::clusterRoles())
    return prepareRole(check, object, type.namespaced);
  if (&type == &types::roleBindings() || &type == &types::clusterRoleBindings())
    return prepareBinding(check, object, type.namespaced);
  if (&type == &types::leases()) return prepareLease(check, object);
  return std::nullopt;
}

}  // namespace

// Checks a replacement for a stored object and may fill in defaults in next, such as the API group
// of a binding's subjects. Errors carry the stored object's name.
std::optional<ApiError> updateProblem(const ResourceType& type, const json& current, json& next) {
  Check check{type, nameOf(current)};
  // A roleRef missing from the new object reads as null and differs from the stored one, so
  // leaving it out is refused like changing it.
  if (current.contains("roleRef") && next.value("roleRef", json()) != current["roleRef"])
    return check.fail(fmt::format("roleRef: Invalid value: {}: cannot change roleRef",
                                  next.value("roleRef", json()).dump()));
  return objectProblem(check, next);
}

// Sets only keys that are absent, so a client's values survive and a second run changes nothing.
// That matters for pods built from a deployment's template, which already has these defaults. A
// key given as null counts as present.
void defaultPodSpec(json& spec) {
  const std::pair<const char*, json> podDefaults[] = {
      {"restartPolicy", "Always"},
      {"terminationGracePeriodSeconds", 30},
      {"dnsPolicy", "ClusterFirst"},
      {"serviceAccountName", "default"},
      {"schedulerName", "default-scheduler"},
      {"securityContext", json::object()},
      {"enableServiceLinks", true},
      {"priority", 0},
  };
  for (const auto& [key, value] : podDefaults) {
    if (!spec.contains(key)) spec[key] = value;
  }
  for (const char* list : {"containers", "initContainers"}) {
    if (!spec.contains(list)) continue;
    for (json& container : spec[list]) {
      // Entries of a deployment's template reach this point without having been checked one by
      // one, so those that are not objects are passed over.
      if (!container.is_object()) continue;
      if (!container.contains("imagePullPolicy"))
        container["imagePullPolicy"] = defaultPullPolicy(container.value("image", ""));
      if (!container.contains("terminationMessagePath"))
        container["terminationMessagePath"] = "/dev/termination-log";
      if (!container.contains("terminationMessagePolicy")) container["terminationMessagePolicy"] = "File";
      if (!container.contains("resources")) container["resources"] = json::object();
    }
  }
}

// Works on its own copy of the object and returns it ready to store. version goes into apiVersion
// whatever the body says, and ns is the namespace from the request.
ApiResult<json> prepareNewObject(const ResourceType& type, const std::string& version, const std::string& ns,
                                 json object) {
  if (!object.is_object()) return std::unexpected(badRequest("the body of the request is not a JSON object"));
  // The kind may be left out, but one that is given has to match the resource being posted to.
  std::string kind = object.value("kind", type.kind);
  if (kind != type.kind)
    return std::unexpected(badRequest(
        fmt::format("the kind in the body ({}) does not match the resource ({})", kind, type.kind)));
  object["kind"] = type.kind;
  object["apiVersion"] = apiVersionOf(type.group, version);
  // This reference is used to the end while members are added to object. It stays valid because
  // nlohmann's default object type is a std::map, whose elements do not move.
  json& metadata = object["metadata"];
  if (!metadata.is_object()) metadata = json::object();
  // These fields belong to the server, so values from the client are dropped.
  for (const char* key : {"uid", "resourceVersion", "creationTimestamp", "deletionTimestamp", "selfLink"})
    metadata.erase(key);

  // Done before the steps for each type, some of which read labels or add to them.
  for (const char* map : {"labels", "annotations"}) {
    if (!metadata.contains(map)) continue;
    const json& entries = metadata[map];
    bool strings = entries.is_object() && std::ranges::all_of(entries.items(), [](const auto& entry) {
                     return entry.value().is_string();
                   });
    if (!strings)
      return std::unexpected(badRequest(fmt::format("metadata.{} must map strings to strings", map)));
  }
  std::string name = metadata.value("name", "");
  // An explicit name wins over generateName. A prefix of "web-" becomes something like
  // "web-vll49", and the result passes the same name check as a name the client chose.
  if (name.empty() && !metadata.value("generateName", "").empty()) {
    name = metadata["generateName"].get<std::string>() + generatedSuffix();
    metadata["name"] = name;
  }
  // Made only now because it copies the name, which has to be final to appear in the errors.
  Check check{type, name};
  if (name.empty())
    return std::unexpected(check.fail("metadata.name: Required value: name or generateName is required"));
  if (auto problem = nameProblem(type, name)) return std::unexpected(check.fail(*problem));

  if (type.namespaced) {
    std::string given = metadata.value("namespace", "");
    // The namespace may be missing from the body, but must not contradict the request.
    if (!given.empty() && given != ns)
      return std::unexpected(badRequest(
          "the namespace of the provided object does not match the namespace sent on the request"));
    metadata["namespace"] = ns;
  } else {
    metadata.erase("namespace");
  }
  // Looks at the object as the client sent it: a namespace gets its spec only further down, so
  // without one in the body it has no generation.
  if (object.contains("spec")) metadata["generation"] = 1;

  std::optional<ApiError> problem;
  if (type.plural == "namespaces") {
    metadata["labels"]["kubernetes.io/metadata.name"] = name;
    // Replaces the client's spec and status, so a new namespace always starts out Active.
    object["spec"] = {{"finalizers", {"kubernetes"}}};
    object["status"] = {{"phase", "Active"}};
  } else if (type.plural == "pods" && type.group.empty()) {
    problem = preparePod(check, object);
  } else if (type.plural == "persistentvolumeclaims") {
    problem = prepareClaim(check, object);
  } else if (type.plural == "secrets") {
    problem = prepareSecret(check, object);
  } else if (type.plural == "deployments") {
    problem = prepareDeployment(check, object);
  } else {
    problem = objectProblem(check, object);
  }
  if (problem) return std::unexpected(*problem);
  return object;
}

}  // namespace kubesim
