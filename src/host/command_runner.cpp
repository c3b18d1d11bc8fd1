/*
 * Supplies the fallbacks for a runner that implements only run and capture: streaming, observing,
 * interacting and holding all come down to those two virtual calls, so a runner may override just
 * the ones it does better.
 */
#include "host/command_runner.h"

#include "host/shell_quote.h"

namespace vrk::host {
namespace {

class DeferredCapture final : public HeldCommand {
 public:
  DeferredCapture(CommandRunner& runner, Argv argv) : runner_(runner), argv_(std::move(argv)) {}

  Status release(OutputSink& sink) override { return runner_.stream(argv_, sink); }

 private:
  // A reference, so the runner must outlive the held command; the argument vector is the object's
  // own.
  CommandRunner& runner_;
  Argv argv_;
};

}  // namespace

Status StringSink::write(std::string_view chunk) {
  text.append(chunk);
  return {};
}

Result<std::string> HeldCommand::release() {
  StringSink sink;
  // On failure the text collected so far is dropped with the local sink.
  if (auto released = release(sink); !released) return std::unexpected(released.error());
  return std::move(sink.text);
}

Status CommandRunner::stream(const Argv& argv, OutputSink& sink) {
  auto output = capture(argv);
  if (!output) return std::unexpected(output.error());
  return sink.write(*output);
}

Status CommandRunner::run(const Pipeline& pipeline, ByteObserver&) {
  return run(pipeline);
}

Status CommandRunner::run(const Pipeline& pipeline, ByteObserver* observer, OutputSink&) {
  return observer != nullptr ? run(pipeline, *observer) : run(pipeline);
}

Status CommandRunner::interact(const Argv& argv) {
  return run({argv});
}

std::unique_ptr<HeldCommand> CommandRunner::hold(const Argv& argv) {
  return std::make_unique<DeferredCapture>(*this, argv);
}

// For example, {{"tar", "-c"}, {"cat"}} gives "tar -c | cat", and an empty pipeline gives "".
std::string pipelineLine(const Pipeline& pipeline) {
  std::string line;
  for (const auto& argv : pipeline) {
    if (!line.empty()) line += " | ";
    line += shellWords(argv);
  }
  return line;
}

}  // namespace vrk::host
