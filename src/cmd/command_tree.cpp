/*
 * Builds the root and its two subcommands as separate objects, registers the flags on the
 * subcommands, then moves them into the root, which the caller receives as the owner of the tree.
 * Flags and run handlers work on the caller's two records, not on copies: what parsing stores
 * there is what the handler reads. The records must therefore outlive the tree.
 */
#include "cmd/command_tree.h"

#include "cmd/add_flags.h"
#include "cmd/backup_run.h"
#include "cmd/restore_run.h"

namespace vrk::cmd {
namespace {

// The literals join into one string, so each line break is written out. The last line has none,
// because the help screen trims the end and adds its own empty line.
constexpr const char* kBackupLong =
    "Backup the Dravix installation using the current Kubernetes configuration.\n"
    "The dump contains data of MongoDB, project Minio, and some Kubernetes resources.\n"
    "\n"
    "To access to the Kubernetes cluster, the tool checks if it run directly in a Kubernetes pod.\n"
    "If it not the case, the tool try to read the config file with the KUBECONFIG environment variable.\n"
    "\n"
    "Example: vrkctl backup --backup-path /tmp";

constexpr const char* kRestoreLong =
    "Restore the Dravix dump to the Dravix installation using the current Kubernetes configuration.\n"
    "The restore process will erase all existing Dravix data. Check well your current Kubernetes "
    "configuration before run the restore.\n"
    "\n"
    "To access to the Kubernetes cluster, the tool checks if it run directly in a Kubernetes pod.\n"
    "If it not the case, the tool try to read the config file with the KUBECONFIG environment variable.\n"
    "\n"
    "Example: vrkctl restore --backup-path /tmp";

}  // namespace

std::unique_ptr<cli::Command> newRootCommand() {
  auto root = std::make_unique<cli::Command>("vrkctl", "vrkctl controls the Dravix Backup/Restore tool.");
  root->silenceErrors = true;
  root->silenceUsage = true;
  return root;
}

std::unique_ptr<cli::Command> newBackupCommand(vrkOptions& options, pvcOptions& pvc) {
  auto backup = std::make_unique<cli::Command>("backup", "Backup your Dravix data", kBackupLong);
  // The captured records are read when the handler runs, not when it is made, so values set after
  // this point count. Positional arguments are accepted here and ignored.
  backup->run = [&options, &pvc](cli::Command&, const std::vector<std::string>&) {
    return runBackup(options, pvc);
  };
  return backup;
}

std::unique_ptr<cli::Command> newRestoreCommand(vrkOptions& options, pvcOptions& pvc) {
  auto restore = std::make_unique<cli::Command>("restore", "Restore your Dravix data", kRestoreLong);
  restore->run = [&options, &pvc](cli::Command&, const std::vector<std::string>&) {
    return runRestore(options, pvc);
  };
  return restore;
}

Result<std::unique_ptr<cli::Command>> newCommandTree(vrkOptions& options, pvcOptions& pvc) {
  auto root = newRootCommand();
  auto backup = newBackupCommand(options, pvc);
  auto restore = newRestoreCommand(options, pvc);
  // The flags must be registered before the moves below, which leave backup and restore null. On
  // an early return the unique_ptrs destroy all the commands built so far.
  if (auto st = addFlags(*backup, options, pvc); !st) return std::unexpected(st.error());
  if (auto st = addFlags(*restore, options, pvc); !st) return std::unexpected(st.error());
  root->addCommand(std::move(backup));
  root->addCommand(std::move(restore));
  return root;
}

}  // namespace vrk::cmd
