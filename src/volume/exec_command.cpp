#include "volume/exec_command.h"

namespace vrk::volume {

Status execCommand(const host::Pipeline& pipeline, const logger::Logger& logger,
                   host::CommandRunner& runner) {
  logger->Debugf("Execute command %s", host::pipelineLine(pipeline));
  if (auto ran = runner.run(pipeline); !ran) return ran;
  logger->Infof("Command successfully executed !");
  return {};
}

}  // namespace vrk::volume
