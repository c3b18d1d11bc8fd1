#include <string>
#include <vector>

#include "cmd/entry_point.h"
#include "util/child_signals.h"

int main(int argc, char** argv) {
  // A reader that goes away (`vrkctl backup | head`) must not end a run
  // halfway: the failed writes are reported and the run goes on.
  vrk::ignoreChangedSignals();
  return vrk::cmd::entryPoint(std::vector<std::string>(argv + 1, argv + argc));
}
