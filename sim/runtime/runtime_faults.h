// Faults the runtime acts out on request: a pod that never leaves Pending, a
// container or an exec'd command that exits at once with a chosen code, log
// or exec streams cut after a number of bytes (or an exec's tar archive after
// a number of entries), either abruptly (the connection drops) or cleanly
// (the stream ends as if complete), exec sessions whose data moves no
// faster than a set rate, and exec'd tar archives with one byte of a file's
// content changed on the way.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace kubesim {

enum class FaultKind { podPending, containerExit, logCut, execCut, execExit, execSlow, execFlip };
enum class CutMode { abrupt, clean };

struct Fault {
  FaultKind kind = FaultKind::podPending;
  // Filters; empty matches every namespace, pod or container.
  std::string ns;
  std::string pod;
  std::string container;
  std::string program;               // exec faults: the command's first word
  int exitCode = 0;                  // containerExit, execExit
  std::string message;               // execExit: written to stderr; containerExit: to the log
  std::uint64_t afterBytes = 0;      // logCut, execCut
  std::uint64_t bytesPerSecond = 0;  // execSlow: the rate of stdout and, apart, of stdin
  // execCut instead of afterBytes: the tar archive that the session carries
  // (stdin when the client sends one, stdout otherwise) is cut after that
  // many entries, at a file boundary.
  std::optional<std::uint64_t> afterEntries;
  CutMode cut = CutMode::abrupt;
  // execFlip: the file of the archive (stdin when the client sends one,
  // stdout otherwise) whose first byte of content changes; empty for the
  // first file with content (see TarByteFlip).
  std::string member;
  std::optional<int> times;  // how many times it applies; always when absent
};

// The fault an object describes; nullopt when its kind is not a runtime
// fault, an error when it is one but a field is wrong.
vrk::Result<std::optional<Fault>> parseFault(const nlohmann::json& object);

// The scenario's "faults" entries, as JSON, with numbers and booleans typed.
nlohmann::json yamlToJson(const YAML::Node& node);

class FaultTable {
 public:
  void add(Fault fault);
  // The first fault of this kind matching the target (and, for an exec,
  // its program), spending one of its times; nullopt when none applies.
  std::optional<Fault> take(FaultKind kind, const std::string& ns, const std::string& pod,
                            const std::string& container, const std::string& program = "");

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace kubesim
