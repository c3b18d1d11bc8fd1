// A command runner for tests: records every pipeline it is given, exactly
// as argument vectors, and acts out what the test asks for instead of
// starting anything (or hands the command to another runner).
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/process_runner.h"
#include "volume/content_digests.h"
#include "volume/tree_listing.h"

namespace vrk::test {

class RecordingRunner : public host::CommandRunner {
 public:
  // What a run does: its index among the runs so far and the pipeline.
  using Behaviour = std::function<Status(std::size_t index, const host::Pipeline& pipeline)>;
  // What a capture gives: the command's output or its error.
  using Output = std::function<Result<std::string>(const host::Argv& argv)>;

  RecordingRunner() = default;
  explicit RecordingRunner(Behaviour behaviour, Output output = {})
      : behaviour_(std::move(behaviour)), output_(std::move(output)) {}

  using host::CommandRunner::run;

  Status run(const host::Pipeline& pipeline) override {
    runs.push_back(pipeline);
    if (!behaviour_) return {};
    return behaviour_(runs.size() - 1, pipeline);
  }

  // Empty output unless the test gives some.
  Result<std::string> capture(const host::Argv& argv) override {
    captures.push_back(argv);
    if (!output_) return std::string();
    return output_(argv);
  }

  // Records the command, then acts it out as a run (see run).
  Status interact(const host::Argv& argv) override {
    interacts.push_back(argv);
    return CommandRunner::interact(argv);
  }

  // Records the command; it is captured (see capture) when released.
  std::unique_ptr<host::HeldCommand> hold(const host::Argv& argv) override {
    holds.push_back(argv);
    return CommandRunner::hold(argv);
  }

  // Every pipeline run so far, in order.
  std::vector<host::Pipeline> runs;
  // Every command captured so far, in order.
  std::vector<host::Argv> captures;
  // Every command held so far, in order.
  std::vector<host::Argv> holds;
  // Every command run in the foreground so far, in order (each one is among
  // the runs too).
  std::vector<host::Argv> interacts;

 private:
  Behaviour behaviour_;
  Output output_;
};

// What the pod's find would print for a listing (see findListingCommand):
// canned output for a capture.
inline std::string findOutput(const volume::TreeListing& listing) {
  std::ostringstream out;
  for (const auto& e : listing.entries) {
    out << e.type << ' ' << std::oct << e.mode << std::dec << ' ' << e.uid << ' ' << e.gid << ' ' << e.size
        << ' ' << e.mtime << '.' << std::setw(9) << std::setfill('0') << e.mtimeNanoseconds
        << std::setfill(' ') << "0 " << e.path << '\0' << e.linkTarget << '\0';
  }
  return out.str();
}

// The error the process runner gives when SIGINT ends a pipeline.
inline Status interruptedBySigint(const host::Pipeline& pipeline) {
  return fail("interrupted by SIGINT, stopped: " + host::pipelineLine(pipeline));
}

// Whether the pipeline is a copy (more than one command) rather than one
// of the file commands around it.
inline bool isCopy(const host::Pipeline& pipeline) {
  return pipeline.size() > 1;
}

// Whether argv lists host folders (find, through sudo or not) rather than
// the pod's: tests run those for real on their temporary folders.
inline bool isHostListing(const host::Argv& argv) {
  return std::find(argv.begin(), argv.end(), "find") != argv.end() &&
         std::find(argv.begin(), argv.end(), "kubectl") == argv.end();
}

// Whether argv prints the digests of the pod's files (podDigestCommand).
inline bool isPodDigests(const host::Argv& argv) {
  return std::find(argv.begin(), argv.end(), "cksum") != argv.end() &&
         std::find(argv.begin(), argv.end(), "kubectl") != argv.end();
}

// What the pod's digest command argv prints when the pod's tree is the one
// below base: the digests of its roots taken for real, named as in the pod.
inline Result<std::string> podDigestsUnder(const std::filesystem::path& base, const host::Argv& argv) {
  auto find = std::find(argv.begin(), argv.end(), "find");
  std::vector<std::string> roots;
  for (auto it = find + 1; it != argv.end() && *it != "-type"; ++it) roots.push_back((base / *it).string());
  auto printed = host::ProcessRunner().capture(volume::digestCommand(roots));
  if (!printed) return printed;
  std::string named;
  volume::DigestReader reader(
      [&](const volume::FileDigest& file) -> Status {
        named += volume::digestRecord(file);
        return {};
      },
      {base.string(), ""});
  if (auto read = reader.write(*printed); !read) return std::unexpected(read.error());
  return named;
}

}  // namespace vrk::test
