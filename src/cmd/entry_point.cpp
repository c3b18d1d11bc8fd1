#include "cmd/entry_point.h"

#include <unistd.h>

#include <exception>
#include <iostream>

#include "cmd/command_tree.h"
#include "cmd/options.h"
#include "logger/vrk_logger.h"
#include "util/write_all.h"

namespace vrk::cmd {
namespace {

// Runs the command line. Operations report failures as values; an
// exception that still escapes one becomes the run's error instead of
// ending the process without a word.
Status execute(cli::Command& root, const std::vector<std::string>& args) {
  try {
    return root.execute(args, std::cout, std::cerr);
  } catch (const std::exception& error) {
    return fail(std::string("internal error: ") + error.what());
  }
}

// Nothing can be logged yet: the reason goes straight to standard error.
int abortStartup(const Error& error) {
  [[maybe_unused]] const Status written = writeAll(STDERR_FILENO, error.message() + "\n");
  return kStartupFailureStatus;
}

}  // namespace

int entryPoint(const std::vector<std::string>& args) {
  auto startupLogger = logger::New();
  if (!startupLogger) return abortStartup(startupLogger.error());

  vrkOptions options;
  pvcOptions pvc;
  auto root = newCommandTree(options, pvc);
  if (!root) return abortStartup(root.error());

  const Status status = execute(**root, args);
  if (!status) {
    // A failure the operator has already been shown (the worker's own log)
    // ends the run without a line of the tool's own.
    if (status.error().kind() == Error::Kind::reported) return 1;
    // The error's text is the whole message: a "%" in it is printed as is.
    (*startupLogger)->Errorf(status.error().message());
    return 1;
  }
  return 0;
}

}  // namespace vrk::cmd
