/*
 * Turns fault descriptions into typed Fault values and hands them out when a matching event
 * occurs. yamlToJson converts YAML into the JSON form that parseFault reads; parseFault checks the
 * fields its kind uses and fills in a Fault. FaultTable keeps the added faults in order, and take
 * finds the first that fits an event and counts down its uses. The table's mutex guards that list,
 * while parsing and conversion share no state.
 */
#include "kubesim/runtime/runtime_faults.h"

#include <algorithm>
#include <charconv>

namespace kubesim {
namespace {

std::optional<FaultKind> kindNamed(const std::string& name) {
  if (name == "podPending") return FaultKind::podPending;
  if (name == "containerExit") return FaultKind::containerExit;
  if (name == "logCut") return FaultKind::logCut;
  if (name == "execCut") return FaultKind::execCut;
  if (name == "execExit") return FaultKind::execExit;
  if (name == "execSlow") return FaultKind::execSlow;
  if (name == "execFlip") return FaultKind::execFlip;
  return std::nullopt;
}

// An absent key gives an empty string, which the filters read as "any". The contains test must
// come first, because operator[] on a const JSON object needs an existing key. A key present with
// null is an error, not an absence.
vrk::Result<std::string> stringField(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return std::string{};
  if (!object[key].is_string()) return vrk::fail(std::string("fault field ") + key + " must be a string");
  return object[key].get<std::string>();
}

// Absence is kept apart from zero, so callers can demand a field or let it be omitted. A number
// written as 3.0 is a float in JSON and is refused.
vrk::Result<std::optional<long long>> integerField(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return std::optional<long long>{};
  if (!object[key].is_number_integer())
    return vrk::fail(std::string("fault field ") + key + " must be an integer");
  return std::optional<long long>{object[key].get<long long>()};
}

// Only the filter side is a wildcard: an empty filter accepts every value, but the filter "web"
// does not accept an empty value.
bool matches(const std::string& filter, const std::string& value) {
  return filter.empty() || filter == value;
}

}  // namespace

// Has three outcomes: nullopt when the kind is missing or unknown, an error when the kind is known
// but a field is bad, and otherwise the fault. Keep the first two apart: nullopt lets a caller
// offer the object to another parser.
vrk::Result<std::optional<Fault>> parseFault(const nlohmann::json& object) {
  if (!object.is_object() || !object.contains("kind") || !object["kind"].is_string()) return std::nullopt;
  const auto kind = kindNamed(object["kind"].get<std::string>());
  if (!kind) return std::nullopt;

  Fault fault;
  fault.kind = *kind;
  for (auto [key, field] :
       {std::pair{"namespace", &fault.ns}, {"pod", &fault.pod}, {"container", &fault.container}}) {
    auto value = stringField(object, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // For the other kinds a "program" key is ignored, not rejected, so it does not narrow the match.
  if (fault.kind == FaultKind::execCut || fault.kind == FaultKind::execExit ||
      fault.kind == FaultKind::execSlow || fault.kind == FaultKind::execFlip) {
    auto program = stringField(object, "program");
    if (!program) return std::unexpected(program.error());
    fault.program = std::move(*program);
  }
  auto times = integerField(object, "times");
  if (!times) return std::unexpected(times.error());
  if (*times) {
    if (**times < 1) return vrk::fail("fault field times must be at least 1");
    fault.times = static_cast<int>(**times);
  }

  if (fault.kind == FaultKind::containerExit) {
    auto code = integerField(object, "exitCode");
    if (!code) return std::unexpected(code.error());
    // Zero is accepted here, unlike for execExit, so a container can be made to end successfully.
    if (!*code || **code < 0 || **code > 255)
      return vrk::fail("containerExit needs an exitCode from 0 to 255");
    fault.exitCode = static_cast<int>(**code);
    auto message = stringField(object, "message");
    if (!message) return std::unexpected(message.error());
    fault.message = std::move(*message);
  }
  if (fault.kind == FaultKind::execExit) {
    auto code = integerField(object, "exitCode");
    if (!code) return std::unexpected(code.error());
    if (!*code || **code < 1 || **code > 255) return vrk::fail("execExit needs an exitCode from 1 to 255");
    fault.exitCode = static_cast<int>(**code);
    auto message = stringField(object, "message");
    if (!message) return std::unexpected(message.error());
    fault.message = std::move(*message);
  }
  if (fault.kind == FaultKind::execSlow) {
    auto rate = integerField(object, "bytesPerSecond");
    if (!rate) return std::unexpected(rate.error());
    if (!*rate || **rate < 1) return vrk::fail("execSlow needs bytesPerSecond, a rate above 0");
    fault.bytesPerSecond = static_cast<std::uint64_t>(**rate);
  }
  if (fault.kind == FaultKind::execFlip) {
    auto member = stringField(object, "member");
    if (!member) return std::unexpected(member.error());
    fault.member = std::move(*member);
  }
  if (fault.kind == FaultKind::logCut || fault.kind == FaultKind::execCut) {
    auto after = integerField(object, "afterBytes");
    if (!after) return std::unexpected(after.error());
    auto entries = integerField(object, "afterEntries");
    if (!entries) return std::unexpected(entries.error());
    // Only an exec cut can count entries. A logCut with afterEntries 3 and no afterBytes falls to
    // the else branch and is refused for lacking afterBytes.
    if (*entries && fault.kind == FaultKind::execCut) {
      if (*after) return vrk::fail("an exec cut takes afterBytes or afterEntries, not both");
      if (**entries < 0) return vrk::fail("afterEntries must be a count of tar entries");
      fault.afterEntries = static_cast<std::uint64_t>(**entries);
    } else {
      if (!*after || **after < 0) return vrk::fail("a stream cut needs afterBytes, a count of bytes");
      fault.afterBytes = static_cast<std::uint64_t>(**after);
    }
    auto mode = stringField(object, "close");
    if (!mode) return std::unexpected(mode.error());
    if (*mode == "clean") {
      fault.cut = CutMode::clean;
    } else if (mode->empty() || *mode == "abrupt") {
      fault.cut = CutMode::abrupt;
    } else {
      return vrk::fail("fault field close must be abrupt or clean");
    }
  }
  return std::optional<Fault>{fault};
}

nlohmann::json yamlToJson(const YAML::Node& node) {
  if (node.IsMap()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& item : node) object[item.first.Scalar()] = yamlToJson(item.second);
    return object;
  }
  if (node.IsSequence()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : node) list.push_back(yamlToJson(item));
    return list;
  }
  if (!node.IsScalar()) return nullptr;
  const std::string& text = node.Scalar();
  if (node.Tag() != "!") {  // a quoted scalar stays a string
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be consumed: "10" becomes the number 10, while "10s" and "1.5" stay
    // strings.
    if (error == std::errc{} && end == text.data() + text.size() && !text.empty()) return number;
    if (text == "true" || text == "false") return text == "true";
  }
  return text;
}

void FaultTable::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// The lock covers both search and countdown, so two threads cannot both take the last use. Among
// several matches, the earliest added wins.
std::optional<Fault> FaultTable::take(FaultKind kind, const std::string& ns, const std::string& pod,
                                      const std::string& container, const std::string& program) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.kind == kind && matches(f.ns, ns) && matches(f.pod, pod) && matches(f.container, container) &&
           matches(f.program, program);
  });
  if (found == faults_.end()) return std::nullopt;
  Fault fault = *found;
  // With times 2, the first take leaves 1 and the second reaches 0 and erases the entry. A fault
  // without times stays in the table. The copy is made beforehand because erase invalidates found.
  if (found->times && --*found->times <= 0) faults_.erase(found);
  return fault;
}

}  // namespace kubesim
