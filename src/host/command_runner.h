// The one seam through which the tool starts outside programs (kubectl, tar,
// sudo and the file commands of the local copies). Commands are argument
// vectors; no shell ever runs on the host, so no value can change what runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vrk::host {

// argv[0] is looked up on PATH.
using Argv = std::vector<std::string>;

// Commands run at the same time, each one's standard output feeding the
// next one's standard input. The first reads the null device, the last
// writes to the tool's standard output; all write their errors to the
// tool's standard error. A single command is a pipeline of one.
using Pipeline = std::vector<Argv>;

// Where a command's standard output goes when the tool reads it as it
// comes, so that an output of any length needs no more memory than the
// reader keeps of it.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // The next bytes of the output. An error ends the command, and the run
  // returns that error.
  virtual Status write(std::string_view chunk) = 0;

  // Forgets what was written so far: the command starts again from the
  // beginning (a held command that failed and is run once more).
  virtual void restart() = 0;
};

// An OutputSink that keeps the whole output.
class StringSink final : public OutputSink {
 public:
  Status write(std::string_view chunk) override;
  void restart() override { text.clear(); }

  std::string text;
};

// A command started ahead of the moment its output is wanted, with its
// standard input held open until then.
class HeldCommand {
 public:
  // Ends the command, with whatever it started, unless it was released.
  virtual ~HeldCommand() = default;

  // Ends the command's input now, so that it runs while the tool does
  // something else; its output waits for release. By default, nothing.
  virtual void endInput() {}

  // Ends the command's input and hands its output to sink as stream does.
  virtual Status release(OutputSink& sink) = 0;

  // release, with the whole output collected.
  Result<std::string> release();
};

// Told, while a pipeline runs, how many bytes its first command has handed
// to the second so far: the progress of a long copy. Handed means put into
// the second command's input; one that ends early leaves some unread.
class ByteObserver {
 public:
  virtual ~ByteObserver() = default;

  // The count since the start, never less than the one before.
  virtual void passed(std::uint64_t bytes) = 0;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs the pipeline to its end. Success only when every command started
  // and exited with status 0; otherwise the error names each command that
  // failed with its exit status or signal. An interruption of the tool
  // (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends every command and is an error
  // too; see InterruptGuard for one that comes between two runs.
  virtual Status run(const Pipeline& pipeline) = 0;

  // Runs the pipeline as run does, with the bytes that pass between its
  // first two commands counted for observer: told after data moved, at
  // least once a second while the pipeline runs, and once more when the
  // run is over, whatever its outcome. A pipeline of one command is told
  // 0, once, at its end. By default, runs the pipeline and tells nothing.
  virtual Status run(const Pipeline& pipeline, ByteObserver& observer);

  // Runs the pipeline as run does, with observer (when there is one) as
  // above, and with what its commands write on standard error handed to
  // errors as it comes, on its way to the tool's standard error: warnings
  // that no exit status tells (tar's, of an attribute it could not set). A
  // refusal of errors ends the pipeline as one of an output sink does. By
  // default, runs the pipeline and hands errors nothing.
  virtual Status run(const Pipeline& pipeline, ByteObserver* observer, OutputSink& errors);

  // Runs one command as run does, with its standard output collected
  // instead of passed on: what it wrote, or run's error.
  virtual Result<std::string> capture(const Argv& argv) = 0;

  // Runs one command as run does, its standard output handed to sink as it
  // comes. By default, the output is captured whole, then handed over.
  virtual Status stream(const Argv& argv, OutputSink& sink);

  // Runs one command in the foreground, for a program that asks the
  // operator (sudo's password prompt): in the tool's own process group, with
  // the tool's standard input, output and error. By default, as run does.
  virtual Status interact(const Argv& argv);

  // Starts argv now and captures it at release: a command that first reads
  // its input to the end (a remote command behind `kubectl exec -i`) has
  // its slow start behind it by then, and one whose input ends early
  // (endInput) runs meanwhile, its output kept for release outside the
  // tool's memory. Holding a connection open can cost
  // it (an idle timeout on the way), so a held command that fails is run
  // once more as stream runs it, the sink restarted first, unless the tool
  // was interrupted or the sink refused the output. By default, nothing
  // starts before release, which then streams argv.
  virtual std::unique_ptr<HeldCommand> hold(const Argv& argv);
};

// The shell line equivalent to the pipeline: commands joined by " | ", each
// word quoted only when it needs it.
std::string pipelineLine(const Pipeline& pipeline);

}  // namespace vrk::host
