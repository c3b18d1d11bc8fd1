/*
 * Turns a BackupManifest into JSON text and back, and looks up and edits its copies by phase and
 * namespace. The writing and reading helpers must agree on keys and names, so a field added to one
 * side needs its counterpart on the other. The reading helpers throw on a missing required key, a
 * wrong type or an unknown name, and parseManifest turns that into an Error.
 */
#include "volume/backup_manifest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vrk::volume {
namespace {

using nlohmann::json;

std::string_view precisionName(TimePrecision precision) {
  return precision == TimePrecision::seconds ? "seconds" : "nanoseconds";
}

TimePrecision precisionOf(const std::string& name) {
  if (name == "seconds") return TimePrecision::seconds;
  if (name == "nanoseconds") return TimePrecision::nanoseconds;
  throw std::invalid_argument("unknown time precision \"" + name + "\"");
}

json figuresJson(const CopyFigures& figures) {
  return {{"claims", figures.claims},
          {"entries", figures.entries},
          {"bytes", figures.bytes},
          {"digest", figures.digest},
          {"times", precisionName(figures.times)},
          {"copiedAt", figures.copiedAt}};
}

// The parser stores a non-negative whole number as unsigned, so -1, 1.5 and "7" are refused here;
// get alone would turn -1 into a huge count.
std::uint64_t count(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_number_unsigned()) throw std::invalid_argument(std::string(key) + " is not a count");
  return value.get<std::uint64_t>();
}

CopyFigures figuresOf(const json& object) {
  return {.entries = count(object, "entries"),
          .bytes = count(object, "bytes"),
          .digest = object.at("digest").get<std::string>(),
          .copiedAt = object.at("copiedAt").get<std::string>(),
          .claims = object.at("claims").get<std::vector<std::string>>(),
          // Format 1 had no field: its digests cover whole seconds.
          .times = precisionOf(object.value("times", "seconds"))};
}

json copyJson(const NamespaceCopy& copy) {
  json object = {{"phase", copy.phase}, {"namespace", copy.ns}};
  // The figures lie flat beside phase and namespace, not in an object of their own, which is why
  // copyOf hands the whole object to figuresOf.
  object.update(figuresJson(copy.copy));
  if (!copy.previous.empty()) {
    object["previous"] = json::array();
    for (const CopyFigures& earlier : copy.previous) object["previous"].push_back(figuresJson(earlier));
  }
  return object;
}

NamespaceCopy copyOf(const json& object) {
  NamespaceCopy copy{.phase = object.at("phase").get<std::string>(),
                     .ns = object.at("namespace").get<std::string>(),
                     .copy = figuresOf(object),
                     .previous = {}};
  // A missing "previous", which copyJson leaves out when there is none, reads as an empty list.
  for (const json& earlier : object.value("previous", json::array()))
    copy.previous.push_back(figuresOf(earlier));
  return copy;
}

std::string_view kindName(RunKind kind) {
  return kind == RunKind::full ? "full" : "project";
}

RunKind kindOf(const std::string& name) {
  if (name == "full") return RunKind::full;
  if (name == "project") return RunKind::project;
  throw std::invalid_argument("unknown run kind \"" + name + "\"");
}

}  // namespace

// The pointer leads into copies, so a later put or remove can leave it dangling; nullptr means
// there is no such entry.
const NamespaceCopy* BackupManifest::find(std::string_view phase, std::string_view ns) const {
  const auto found = std::ranges::find_if(
      copies, [&](const NamespaceCopy& copy) { return copy.phase == phase && copy.ns == ns; });
  return found == copies.end() ? nullptr : &*found;
}

void BackupManifest::put(NamespaceCopy copy) {
  // Erasing first keeps one entry per phase and namespace and moves a renewed one to the end. It
  // must come before the move below, which may empty the strings these views refer to.
  remove(copy.phase, copy.ns);
  copies.push_back(std::move(copy));
}

void BackupManifest::remove(std::string_view phase, std::string_view ns) {
  std::erase_if(copies, [&](const NamespaceCopy& copy) { return copy.phase == phase && copy.ns == ns; });
}

std::string manifestText(const BackupManifest& manifest) {
  json copies = json::array();
  for (const NamespaceCopy& copy : manifest.copies) copies.push_back(copyJson(copy));
  // json sorts its keys, so the text does not follow the order here. The format is written as the
  // manifest holds it: manifestFormat in a new one, the number read in a parsed one.
  const json object = {
      {"format", manifest.format},
      {"toolVersion", manifest.toolVersion},
      {"run", {{"kind", kindName(manifest.kind)}, {"started", manifest.started}, {"ended", manifest.ended}}},
      {"cluster",
       {{"server", manifest.cluster.server},
        {"context", manifest.cluster.context},
        {"identity", manifest.cluster.identity}}},
      {"copies", copies},
  };
  return object.dump(2) + "\n";
}

Result<BackupManifest> parseManifest(std::string_view text) {
  try {
    const json object = json::parse(text);
    BackupManifest manifest;
    manifest.format = object.at("format").get<int>();
    // Checked before the other fields, so that a newer file is refused for its format and not for
    // a key it lacks.
    if (manifest.format > manifestFormat || manifest.format < 1) {
      return fail("format " + std::to_string(manifest.format) + " is not one this version of the tool reads");
    }
    manifest.toolVersion = object.at("toolVersion").get<std::string>();
    const json& run = object.at("run");
    manifest.kind = kindOf(run.at("kind").get<std::string>());
    manifest.started = run.at("started").get<std::string>();
    manifest.ended = run.at("ended").get<std::string>();
    const json& cluster = object.at("cluster");
    manifest.cluster = {cluster.at("server").get<std::string>(), cluster.at("context").get<std::string>(),
                        cluster.at("identity").get<std::string>()};
    for (const json& copy : object.at("copies")) manifest.copies.push_back(copyOf(copy));
    return manifest;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vrk::volume
