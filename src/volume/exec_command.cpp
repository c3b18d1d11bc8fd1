/*
 * Logs host commands as shell lines and runs them through the given runner, with both forms of
 * execCommand sharing one body.
 */
#include "volume/exec_command.h"

#include "volume/lost_attributes.h"

namespace vrk::volume {

Status runStep(const host::Argv& argv, host::CommandRunner& runner, const logger::Logger& logger) {
  logger->Debugf("Execute command %s", host::pipelineLine({argv}));
  return runner.run({argv});
}

Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger,
                   host::CommandRunner& runner) {
  return execCommand(pipeline, logger, runner, nullptr);
}

Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger, host::CommandRunner& runner,
                   CopyProgress* progress) {
  logger->Debugf("Execute command %s", host::pipelineLine(pipeline));
  LostAttributes lost;
  if (auto ran = runner.run(pipeline, progress, lost); !ran) return ran;
  if (progress) progress->finished();
  // The verdict is complete only once run has returned, and it is checked before the success line
  // so that a copy that lost attributes is not logged as successful.
  if (auto carried = lost.verdict(); !carried) return carried;
  logger->Infof("Command successfully executed !");
  return {};
}

}  // namespace vrk::volume
