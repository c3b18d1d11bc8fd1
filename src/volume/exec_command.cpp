#include "volume/exec_command.h"

namespace vrk::volume {

Status execCommand(const Pipeline& pipeline, const logger::Logger& logger, CommandRunner& runner) {
  logger->Debugf("Execute command %s", pipelineLine(pipeline));
  if (auto ran = runner.run(pipeline); !ran) return ran;
  logger->Infof("Command successfully executed !");
  return {};
}

}  // namespace vrk::volume
