// The command-line parser on any words (the input split at NUL bytes): it
// shows help, runs a subcommand or returns an error value, and writes
// nothing to the error stream, whose reports are the entry point's job. The
// run handlers are replaced, so no cluster is contacted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/command_tree.h"
#include "cmd/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  vrk::cmd::vrkOptions options;
  vrk::cmd::pvcOptions pvc;
  auto root = vrk::cmd::newCommandTree(options, pvc);
  if (!root) std::abort();
  for (const char* name : {"backup", "restore"}) {
    (*root)->subcommand(name)->run = [](vrk::cli::Command&, const std::vector<std::string>&) {
      return vrk::Status{};
    };
  }
  std::ostringstream out;
  std::ostringstream err;
  (void)(*root)->execute(args, out, err);
  if (!err.str().empty()) std::abort();
  return 0;
}
