#include "host/command_runner.h"

#include "host/shell_quote.h"

namespace vrk::host {
namespace {

class DeferredCapture final : public HeldCommand {
 public:
  DeferredCapture(CommandRunner& runner, Argv argv) : runner_(runner), argv_(std::move(argv)) {}

  Result<std::string> release() override { return runner_.capture(argv_); }

 private:
  CommandRunner& runner_;
  Argv argv_;
};

}  // namespace

std::unique_ptr<HeldCommand> CommandRunner::hold(const Argv& argv) {
  return std::make_unique<DeferredCapture>(*this, argv);
}

std::string pipelineLine(const Pipeline& pipeline) {
  std::string line;
  for (const auto& argv : pipeline) {
    if (!line.empty()) line += " | ";
    line += shellWords(argv);
  }
  return line;
}

}  // namespace vrk::host
