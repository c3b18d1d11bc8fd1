/*
 * Logs each command as a shell line before running it through the caller's runner. A failed copy
 * returns early, skipping both the progress's closing call and the success line.
 */
#include "volume/exec_command.h"

namespace vrk::volume {

Status runStep(const host::Argv& argv, host::CommandRunner& runner, const logger::Logger& logger) {
  logger->Debugf("Execute command %s", host::pipelineLine({argv}));
  return runner.run({argv});
}

Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger,
                   host::CommandRunner& runner) {
  // A null progress selects the runner's plain overload, so nothing is counted.
  return execCommand(pipeline, logger, runner, nullptr);
}

Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger, host::CommandRunner& runner,
                   CopyProgress* progress) {
  logger->Debugf("Execute command %s", host::pipelineLine(pipeline));
  if (auto ran = progress ? runner.run(pipeline, *progress) : runner.run(pipeline); !ran) return ran;
  if (progress) progress->finished();
  logger->Infof("Command successfully executed !");
  return {};
}

}  // namespace vrk::volume
