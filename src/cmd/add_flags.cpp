/*
 * Registers the flags one after another, each with its default and the record field it writes to.
 * The first registration that fails ends the function with its error, and the flags before it stay
 * registered.
 */
#include "cmd/add_flags.h"

namespace vrk::cmd {

Status addFlags(cli::Command& command, vrkOptions& options, pvcOptions& pvc) {
  cli::FlagSet& flags = command.flags();
  if (auto st = flags.addUint16({"volume-size", 's', "The volume size to store backup in Go"}, 1,
                                options.volumeSizeInGo);
      !st) {
    return st;
  }
  if (auto st = flags.addBool({"debug", 'd', "Enable the debug log level. Default to false"}, false,
                              options.debugMode);
      !st) {
    return st;
  }
  if (auto st = flags.addString(
          {"common-namespace", 'n', "Dravix common namespace to backup. Default to 'dravix-common'"},
          "dravix-common", options.commonNamespace);
      !st) {
    return st;
  }
  if (auto st = flags.addString(
          {"backup-path", 'b', "'local' Backup path for PVCs backup. Default to '/sharedfolder/pvc'"},
          "/sharedfolder/pvc", pvc.backupPath);
      !st) {
    return st;
  }
  // The run handlers test for this empty default to tell a run without a named project.
  return flags.addString({"project-namespace", 'p', "Project namespace to backup PVCs"}, "", pvc.project);
}

}  // namespace vrk::cmd
