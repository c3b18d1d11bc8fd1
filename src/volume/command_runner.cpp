/*
 * Joins each command's shellWords text with " | "; an empty pipeline gives an empty line.
 */
#include "volume/command_runner.h"

#include "volume/shell_quote.h"

namespace vrk::volume {

std::string pipelineLine(const Pipeline& pipeline) {
  std::string line;
  for (const auto& argv : pipeline) {
    if (!line.empty()) line += " | ";
    line += shellWords(argv);
  }
  return line;
}

}  // namespace vrk::volume
