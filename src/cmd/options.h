// The option records that the flags of both subcommands write into. One of
// each exists per process, shared by both subcommands.
#pragma once

#include <cstdint>
#include <string>

namespace vrk::cmd {

// "backup" or "restore".
using mode = std::string;

// Options of the run.
struct vrkOptions {
  // Not a flag: the run handler sets it when the platform phase starts.
  cmd::mode mode;
  // Size of the scratch volume in gibibytes.
  std::uint16_t volumeSizeInGo = 0;
  bool debugMode = false;
  // Where the worker pod, the scratch volume and MongoDB live.
  std::string commonNamespace;
};

// Options of the volume phases.
struct pvcOptions {
  // Local directory that receives (backup) or supplies (restore) the copies.
  std::string backupPath;
  // One project namespace to handle; empty: the platform phase, then every
  // completed project.
  std::string project;
};

}  // namespace vrk::cmd
