// A command runner for tests: records every pipeline it is given, exactly
// as argument vectors, and acts out what the test asks for instead of
// starting anything (or hands the command to another runner).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "volume/command_runner.h"

namespace vrk::test {

class RecordingRunner : public volume::CommandRunner {
 public:
  // What a run does: its index among the runs so far and the pipeline.
  using Behaviour = std::function<Status(std::size_t index, const volume::Pipeline& pipeline)>;

  RecordingRunner() = default;
  explicit RecordingRunner(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

  Status run(const volume::Pipeline& pipeline) override {
    runs.push_back(pipeline);
    if (!behaviour_) return {};
    return behaviour_(runs.size() - 1, pipeline);
  }

  // Every pipeline run so far, in order.
  std::vector<volume::Pipeline> runs;

 private:
  Behaviour behaviour_;
};

// The error the process runner gives when SIGINT ends a pipeline.
inline Status interruptedBySigint(const volume::Pipeline& pipeline) {
  return fail("interrupted by SIGINT, stopped: " + volume::pipelineLine(pipeline));
}

// Whether the pipeline is a copy (more than one command) rather than one
// of the file commands around it.
inline bool isCopy(const volume::Pipeline& pipeline) {
  return pipeline.size() > 1;
}

}  // namespace vrk::test
