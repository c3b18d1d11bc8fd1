/*
 * Turns stored objects into the Table JSON from which kubectl prints its columns. printerFor picks
 * by resource type a list of columns and a function that fills one row; tableOf writes the
 * definitions from the first and calls the second once per object. Cells and columns match by
 * position alone, so a new column needs its cell at the same place. Optional fields fall back to a
 * default when absent, but metadata.name is read without one and must exist. The caller passes the
 * current time, so all ages in a table are measured from the same moment.
 */
#include "kubesim/table.h"

#include <fmt/format.h>

#include <algorithm>

namespace kubesim {

using nlohmann::json;

namespace {

// Name and type go unchanged into the column definition. The struct does not own its texts, so
// they must outlive it, as string literals do.
struct Column {
  const char* name;
  const char* type;
  int priority;  // 1: shown only with -o wide
};

using Cells = std::vector<json>;

// Text that does not fit the format, such as one with fractions of a second, gives 0, the epoch.
// timegm reads the parts as UTC, where mktime would shift them by the local time zone.
std::time_t parseTimestamp(const std::string& text) {
  std::tm parts{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts)) return 0;
  return timegm(&parts);
}

// An object without a creation time has no age to show. A time ahead of now gives a negative
// difference, which humanDuration turns into 0s.
std::string ageOf(const json& object, std::time_t now) {
  std::string created = object.value("/metadata/creationTimestamp"_json_pointer, std::string());
  if (created.empty()) return "<unknown>";
  return humanDuration(static_cast<long>(now - parseTimestamp(created)));
}

std::string orNone(const std::string& text) {
  return text.empty() ? "<none>" : text;
}

// The comma is added once there is text before it: "a" and "b" give "a,b", while an empty first
// part leaves no leading comma.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

// The STATUS column of a pod, following kubectl's rules: waiting or
// terminated container reasons win over the phase; deletion wins over all.
std::string podStatus(const json& pod) {
  // The starting value is the pod's own reason, or its phase when it has none; the containers
  // below may replace it.
  std::string reason =
      pod.value("/status/reason"_json_pointer, pod.value("/status/phase"_json_pointer, std::string()));
  const json initStatuses = pod.value("/status/initContainerStatuses"_json_pointer, json::array());
  // Init containers run in order, so the first one that has not ended with code 0 decides the
  // status. If the first of three is done and the second is running, the result is Init:1/3.
  for (size_t i = 0; i < initStatuses.size(); ++i) {
    const json& state = initStatuses[i].value("state", json::object());
    if (state.contains("terminated") && state["terminated"].value("exitCode", 0) == 0) continue;
    if (state.contains("terminated"))
      return "Init:" + state["terminated"].value("reason", std::string("Error"));
    // PodInitializing says nothing beyond the progress count, so it goes on to that count instead
    // of being shown.
    if (state.contains("waiting") && !state["waiting"].value("reason", "").empty() &&
        state["waiting"]["reason"] != "PodInitializing")
      return "Init:" + state["waiting"]["reason"].get<std::string>();
    return fmt::format("Init:{}/{}", i, initStatuses.size());
  }
  const json statuses = pod.value("/status/containerStatuses"_json_pointer, json::array());
  // Walks backwards because later assignments overwrite earlier ones, so the first container with
  // something to report wins. If the first waits with CrashLoopBackOff and the second ended with
  // Error, CrashLoopBackOff is shown. A running container leaves the reason as it is.
  for (auto status = statuses.rbegin(); status != statuses.rend(); ++status) {
    const json& state = status->value("state", json::object());
    if (state.contains("waiting") && !state["waiting"].value("reason", "").empty()) {
      reason = state["waiting"]["reason"];
    } else if (state.contains("terminated")) {
      const json& terminated = state["terminated"];
      // Takes the most telling detail there is: the reason, then the signal, then the exit code.
      // Without a reason, signal 9 with code 137 gives Signal:9, and code 3 with no signal gives
      // ExitCode:3.
      if (!terminated.value("reason", "").empty())
        reason = terminated["reason"];
      else if (terminated.value("signal", 0) != 0)
        reason = fmt::format("Signal:{}", terminated["signal"].get<int>());
      else
        reason = fmt::format("ExitCode:{}", terminated.value("exitCode", 0));
    }
  }
  if (pod.contains("/metadata/deletionTimestamp"_json_pointer)) return "Terminating";
  return reason;
}

// The total comes from the spec and the ready count from the status, so a pod of two containers
// that has no container statuses yet shows 0/2. Restarts are summed over the containers. The last
// two cells are fixed texts that hold the places of Nominated Node and Readiness Gates.
Cells podCells(const json& pod, std::time_t now) {
  const json statuses = pod.value("/status/containerStatuses"_json_pointer, json::array());
  size_t total = pod.value("/spec/containers"_json_pointer, json::array()).size();
  long ready = std::ranges::count_if(statuses, [](const json& s) { return s.value("ready", false); });
  long restarts = 0;
  for (const json& status : statuses) restarts += status.value("restartCount", 0L);
  return {pod["metadata"]["name"],
          fmt::format("{}/{}", ready, total),
          podStatus(pod),
          restarts,
          ageOf(pod, now),
          orNone(pod.value("/status/podIP"_json_pointer, std::string())),
          orNone(pod.value("/spec/nodeName"_json_pointer, std::string())),
          "<none>",
          "<none>"};
}

// Gives the short forms in the order of the input: ReadWriteOnce and ReadOnlyMany become
// "RWO,ROX". A mode outside these four is left out.
std::string accessModes(const json& modes) {
  std::vector<std::string> shortNames;
  for (const json& mode : modes) {
    std::string name = mode.get<std::string>();
    if (name == "ReadWriteOnce")
      shortNames.push_back("RWO");
    else if (name == "ReadOnlyMany")
      shortNames.push_back("ROX");
    else if (name == "ReadWriteMany")
      shortNames.push_back("RWX");
    else if (name == "ReadWriteOncePod")
      shortNames.push_back("RWOP");
  }
  return joined(shortNames);
}

// Capacity and access modes are read from the status, not from what the spec requests, so they
// stay empty until the status has them. A deletion timestamp replaces the phase.
Cells claimCells(const json& claim, std::time_t now) {
  std::string phase = claim.value("/status/phase"_json_pointer, std::string());
  if (claim.contains("/metadata/deletionTimestamp"_json_pointer)) phase = "Terminating";
  return {claim["metadata"]["name"],
          phase,
          claim.value("/spec/volumeName"_json_pointer, std::string()),
          claim.value("/status/capacity/storage"_json_pointer, std::string()),
          accessModes(claim.value("/status/accessModes"_json_pointer, json::array())),
          claim.value("/spec/storageClassName"_json_pointer, std::string()),
          "<unset>",
          ageOf(claim, now),
          claim.value("/spec/volumeMode"_json_pointer, std::string())};
}

// Counts that are absent read as 0. Two ready replicas of three wanted show as 2/3.
Cells deploymentCells(const json& deployment, std::time_t now) {
  std::vector<std::string> names;
  std::vector<std::string> images;
  for (const json& container :
       deployment.value("/spec/template/spec/containers"_json_pointer, json::array())) {
    names.push_back(container.value("name", ""));
    images.push_back(container.value("image", ""));
  }
  std::vector<std::string> selector;
  // items() only refers to the object it walks; the named copy keeps that object alive through the
  // loop. Keys come out sorted, so the selector text does not depend on the order in which the
  // labels were written.
  const json matchLabels = deployment.value("/spec/selector/matchLabels"_json_pointer, json::object());
  for (const auto& [key, value] : matchLabels.items())
    selector.push_back(key + "=" + value.get<std::string>());
  return {deployment["metadata"]["name"],
          fmt::format("{}/{}", deployment.value("/status/readyReplicas"_json_pointer, 0L),
                      deployment.value("/spec/replicas"_json_pointer, 0L)),
          deployment.value("/status/updatedReplicas"_json_pointer, 0L),
          deployment.value("/status/availableReplicas"_json_pointer, 0L),
          ageOf(deployment, now),
          joined(names),
          joined(images),
          joined(selector)};
}

// Active is the number of entries in status.active. The last schedule is passed on as the stored
// timestamp, not as an age, and a job without a suspend field counts as not suspended.
Cells cronJobCells(const json& cronJob, std::time_t now) {
  return {cronJob["metadata"]["name"],
          cronJob.value("/spec/schedule"_json_pointer, std::string()),
          orNone(cronJob.value("/spec/timeZone"_json_pointer, std::string())),
          cronJob.value("/spec/suspend"_json_pointer, false) ? "True" : "False",
          static_cast<long>(cronJob.value("/status/active"_json_pointer, json::array()).size()),
          orNone(cronJob.value("/status/lastScheduleTime"_json_pointer, std::string())),
          ageOf(cronJob, now)};
}

// ROLE and the subjects of a RoleBinding or ClusterRoleBinding.
Cells bindingCells(const json& binding, std::time_t now) {
  std::vector<std::string> users;
  std::vector<std::string> groups;
  std::vector<std::string> accounts;
  // Sorts the subjects by kind into three wide columns; other kinds are not shown. Service
  // accounts carry their namespace, as in "default/builder", because their names are unique only
  // within one.
  for (const json& subject : binding.value("subjects", json::array())) {
    std::string kind = subject.value("kind", "");
    std::string name = subject.value("name", "");
    if (kind == "User") users.push_back(name);
    if (kind == "Group") groups.push_back(name);
    if (kind == "ServiceAccount") accounts.push_back(subject.value("namespace", "") + "/" + name);
  }
  return {binding["metadata"]["name"],
          binding.value("/roleRef/kind"_json_pointer, std::string()) + "/" +
              binding.value("/roleRef/name"_json_pointer, std::string()),
          ageOf(binding, now),
          joined(users),
          joined(groups),
          joined(accounts)};
}

// Both members must agree in number and order of columns. cells is a plain function pointer, so a
// lambda given for it cannot capture anything.
struct Printer {
  std::vector<Column> columns;
  Cells (*cells)(const json&, std::time_t);
};

// The plural alone decides. A type without a branch of its own gets the name and age at the end.
Printer printerFor(const ResourceType& type) {
  if (type.plural == "pods")
    return {{{"Name", "string", 0},
             {"Ready", "string", 0},
             {"Status", "string", 0},
             {"Restarts", "string", 0},
             {"Age", "string", 0},
             {"IP", "string", 1},
             {"Node", "string", 1},
             {"Nominated Node", "string", 1},
             {"Readiness Gates", "string", 1}},
            podCells};
  if (type.plural == "persistentvolumeclaims")
    return {{{"Name", "string", 0},
             {"Status", "string", 0},
             {"Volume", "string", 0},
             {"Capacity", "string", 0},
             {"Access Modes", "string", 0},
             {"StorageClass", "string", 0},
             {"VolumeAttributesClass", "string", 0},
             {"Age", "string", 0},
             {"VolumeMode", "string", 1}},
            claimCells};
  if (type.plural == "deployments")
    return {{{"Name", "string", 0},
             {"Ready", "string", 0},
             {"Up-to-date", "integer", 0},
             {"Available", "integer", 0},
             {"Age", "string", 0},
             {"Containers", "string", 1},
             {"Images", "string", 1},
             {"Selector", "string", 1}},
            deploymentCells};
  if (type.plural == "namespaces")
    return {{{"Name", "string", 0}, {"Status", "string", 0}, {"Age", "string", 0}},
            [](const json& space, std::time_t now) -> Cells {
              return {space["metadata"]["name"], space.value("/status/phase"_json_pointer, std::string()),
                      ageOf(space, now)};
            }};
  // Data counts the keys of the secret, so its values do not appear in the cells.
  if (type.plural == "secrets")
    return {{{"Name", "string", 0}, {"Type", "string", 0}, {"Data", "string", 0}, {"Age", "string", 0}},
            [](const json& secret, std::time_t now) -> Cells {
              return {secret["metadata"]["name"], secret.value("type", ""),
                      static_cast<long>(secret.value("data", json::object()).size()), ageOf(secret, now)};
            }};
  if (type.plural == "cronjobs")
    return {{{"Name", "string", 0},
             {"Schedule", "string", 0},
             {"Timezone", "string", 0},
             {"Suspend", "boolean", 0},
             {"Active", "integer", 0},
             {"Last Schedule", "date", 0},
             {"Age", "date", 0}},
            cronJobCells};
  // Roles show the creation time itself, so this function leaves the current time unused.
  if (type.plural == "roles" || type.plural == "clusterroles")
    return {{{"Name", "string", 0}, {"Created At", "date", 0}}, [](const json& role, std::time_t) -> Cells {
              return {role["metadata"]["name"],
                      role.value("/metadata/creationTimestamp"_json_pointer, std::string())};
            }};
  if (type.plural == "rolebindings" || type.plural == "clusterrolebindings")
    return {{{"Name", "string", 0},
             {"Role", "string", 0},
             {"Age", "string", 0},
             {"Users", "string", 1},
             {"Groups", "string", 1},
             {"ServiceAccounts", "string", 1}},
            bindingCells};
  if (type.plural == "serviceaccounts")
    return {{{"Name", "string", 0}, {"Secrets", "string", 0}, {"Age", "string", 0}},
            [](const json& account, std::time_t now) -> Cells {
              return {account["metadata"]["name"],
                      static_cast<long>(account.value("secrets", json::array()).size()), ageOf(account, now)};
            }};
  if (type.plural == "leases")
    return {{{"Name", "string", 0}, {"Holder", "string", 0}, {"Age", "string", 0}},
            [](const json& lease, std::time_t now) -> Cells {
              return {lease["metadata"]["name"],
                      lease.value("/spec/holderIdentity"_json_pointer, std::string()), ageOf(lease, now)};
            }};
  return {{{"Name", "string", 0}, {"Age", "date", 0}}, [](const json& object, std::time_t now) -> Cells {
            return {object["metadata"]["name"], ageOf(object, now)};
          }};
}

// Anything but the full object is cut down to its metadata. RowObject::none must be handled before
// the call, as tableOf does, since it would get the metadata form here.
json rowObjectOf(const json& object, RowObject rowObject) {
  if (rowObject == RowObject::object) return object;
  return {
      {"kind", "PartialObjectMetadata"}, {"apiVersion", "meta.k8s.io/v1"}, {"metadata", object["metadata"]}};
}

}  // namespace

// Shows fewer units as the span grows. The branches run from short to long, and each relies on the
// earlier ones having returned. All divisions round down.
std::string humanDuration(long seconds) {
  if (seconds < 0) seconds = 0;
  long minutes = seconds / 60;
  long hours = seconds / 3600;
  long days = hours / 24;
  // Seconds alone reach up to 119s; 120 is the first value shown as 2m.
  if (seconds < 120) return fmt::format("{}s", seconds);
  // Below ten minutes the seconds still show: 125 gives 2m5s, and 600 gives 10m from the next
  // branch.
  if (minutes < 10)
    return seconds % 60 == 0 ? fmt::format("{}m", minutes) : fmt::format("{}m{}s", minutes, seconds % 60);
  if (minutes < 180) return fmt::format("{}m", minutes);
  // From 180 minutes on, hours take over, with minutes up to eight hours: 450 minutes give 7h30m.
  if (hours < 8)
    return minutes % 60 == 0 ? fmt::format("{}h", hours) : fmt::format("{}h{}m", hours, minutes % 60);
  if (hours < 48) return fmt::format("{}h", hours);
  // 192 hours are eight days. 50 hours give 2d2h and 48 give 2d, while longer spans drop the
  // hours.
  if (hours < 192)
    return hours % 24 == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, hours % 24);
  if (days < 365 * 2) return fmt::format("{}d", days);
  // Years count as 365 days, without leap days: 800 days give 2y70d. From 2920 days on, only the
  // years remain.
  if (days < 365 * 8) {
    long years = days / 365;
    return days % 365 == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, days % 365);
  }
  return fmt::format("{}y", days / 365);
}

json tableOf(const ResourceType& type, const std::vector<json>& objects, std::uint64_t resourceVersion,
             RowObject rowObject, std::time_t now) {
  Printer printer = printerFor(type);
  json columns = json::array();
  for (const Column& column : printer.columns) {
    json definition = {{"name", column.name},
                       {"type", column.type},
                       {"format", ""},
                       {"description", ""},
                       {"priority", column.priority}};
    // The format marks the column that holds the object's name, so clients can find it without
    // relying on its position.
    if (std::string(column.name) == "Name") definition["format"] = "name";
    columns.push_back(definition);
  }
  // Starts as an array so that a table without objects carries an empty list rather than null; its
  // column definitions are still sent.
  json rows = json::array();
  for (const json& object : objects) {
    json row = {{"cells", printer.cells(object, now)}};
    // With RowObject::none the key is absent altogether, not null.
    if (rowObject != RowObject::none) row["object"] = rowObjectOf(object, rowObject);
    rows.push_back(row);
  }
  return {{"kind", "Table"},
          {"apiVersion", "meta.k8s.io/v1"},
          {"metadata", {{"resourceVersion", std::to_string(resourceVersion)}}},
          {"columnDefinitions", columns},
          {"rows", rows}};
}

}  // namespace kubesim
