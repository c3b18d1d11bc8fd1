// The command runner of the tool: pipelines of child processes started with
// posix_spawnp, no shell in between.
#pragma once

#include <memory>

#include "host/command_runner.h"

namespace vrk::host {

// Children start with the tool's environment and LC_ALL=C (the tool reads
// tar's warnings, which must not come translated), with every signal at
// its default disposition (SIGPIPE included) and nothing blocked, all in
// one new process group per pipeline,
// so that the whole group, with whatever the commands started themselves,
// can be ended at once. While a pipeline runs, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT (each one unless the tool ignores it) stop it: the group gets
// SIGTERM, then SIGKILL after a grace period, every child is waited for,
// and run returns "interrupted by SIGHUP, stopped: COMMAND LINE". A command
// that stops (it tried to read the terminal from its background group, as
// sudo asking for a password does) ends the pipeline the same way, and so
// does a sink that refuses the output, whose error the run returns. Output
// goes to a sink in chunks as it is read, never collected whole. A held
// command has a group of its own from its start; it is watched for
// interruptions once released, and ended when dropped. Its output goes into
// a file of no name in the temporary directory, readable by the tool alone,
// until its release hands it on. interact runs its
// command in the tool's group instead, where the terminal's signals reach
// it; an interrupt sent to the tool alone ends it, and so does a stop for
// the terminal (SIGTTIN, SIGTTOU: the tool is in the background). A run
// with a ByteObserver links the first two commands through two pipes of
// 1 MiB each (when the kernel grants it) with the tool in between, which
// moves the data with splice, never reading it, and counts it. SIGPIPE is
// blocked for the calling thread meanwhile; the one a splice raises when
// the second command is gone is taken before the mask is restored.
class ProcessRunner final : public CommandRunner {
 public:
  Status run(const Pipeline& pipeline) override;
  Status run(const Pipeline& pipeline, ByteObserver& observer) override;
  Status run(const Pipeline& pipeline, ByteObserver* observer, OutputSink& errors) override;
  Result<std::string> capture(const Argv& argv) override;
  Status stream(const Argv& argv, OutputSink& sink) override;
  Status interact(const Argv& argv) override;
  std::unique_ptr<HeldCommand> hold(const Argv& argv) override;
};

std::shared_ptr<CommandRunner> NewProcessRunner();

}  // namespace vrk::host
