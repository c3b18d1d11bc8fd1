// What a run takes from the command line, and the bound of its waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "run/wait_params.h"

namespace vrk::run {

struct RunSettings {
  std::uint16_t volumeSizeInGo = 1;  // of the scratch volume, in gibibytes
  bool debugMode = false;
  std::string commonNamespace;
  std::string backupPath;
  // One project namespace; empty: the platform phase, then every completed
  // project.
  std::string project;
  WaitParams waits;
  // Between two progress lines of a long copy.
  std::chrono::seconds progressInterval{10};
};

}  // namespace vrk::run
