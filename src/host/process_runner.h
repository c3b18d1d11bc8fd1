// The command runner of the tool: pipelines of child processes started with
// posix_spawnp, no shell in between.
#pragma once

#include <memory>

#include "host/command_runner.h"

namespace vrk::host {

// Children start with every signal at its default disposition (SIGPIPE
// included) and nothing blocked, all in one new process group per pipeline,
// so that the whole group, with whatever the commands started themselves,
// can be ended at once. While a pipeline runs, SIGINT and SIGTERM (unless
// the tool ignores them) stop it: the group gets SIGTERM, then SIGKILL
// after a grace period, every child is waited for, and run returns an
// error. A command that stops (it tried to read the terminal from its
// background group, as sudo asking for a password does) ends the pipeline
// the same way. A held command has a group of its own from its start; it
// is watched for interruptions once released, and ended when dropped.
class ProcessRunner final : public CommandRunner {
 public:
  Status run(const Pipeline& pipeline) override;
  Result<std::string> capture(const Argv& argv) override;
  std::unique_ptr<HeldCommand> hold(const Argv& argv) override;
};

std::shared_ptr<CommandRunner> NewProcessRunner();

}  // namespace vrk::host
