/*
 * Refills project claims in two passes that choose their namespaces alike: checkProjectPvcRestore
 * only asks the driver about the copies, executeProjectPvcRestore does the copying. The check
 * belongs first, because a restore that fails midway leaves the earlier projects already refilled.
 * Each pass lists the completed projects for itself.
 */
#include "run/project_pvc_restore.h"

#include "run/constants.h"
#include "run/delete_pod.h"

namespace vrk::run {
namespace {

Status restoreProject(volume::RestoreInterface& driver, const std::string& ns, volume::MissingCopy ifMissing,
                      const k8s::Client& client, const logger::Logger& logger) {
  // A skipped project counts as success too, so the deletion below also runs when there may be no
  // transfer pod; deletePodIfExists accepts that.
  if (auto copied = driver.RunProjectPvcRestore(ns, ifMissing); !copied) return copied;
  logger->Infof("Delete Transfer pod if necessary after restore");
  return deletePodIfExists(client, ns, std::string(transferPodName), logger);
}

}  // namespace

Status checkProjectPvcRestore(volume::RestoreInterface& driver, const std::string& project,
                              const k8s::Client& client) {
  if (!project.empty()) return driver.CheckProjectPvcRestore(project);
  auto projects = client.ListAllCompletedProject();
  if (!projects) return std::unexpected(projects.error());
  for (const auto& each : *projects) {
    if (auto readable = driver.CheckProjectPvcRestore(each.metadata.name); !readable) return readable;
  }
  return {};
}

Status executeProjectPvcRestore(volume::RestoreInterface& driver, const std::string& project,
                                const k8s::Client& client, const logger::Logger& logger) {
  logger->Infof("Execute PVCs restore");
  if (!project.empty()) {
    logger->Infof("Run PVC restore on single project %s", project);
    // A project asked for by name must have a copy. In the loop over all projects a gap is normal,
    // for example for a project created after the backup, and is skipped.
    if (auto done = restoreProject(driver, project, volume::MissingCopy::fail, client, logger); !done) {
      return done;
    }
  } else {
    logger->Infof("Run PVC restore on all projects");
    auto projects = client.ListAllCompletedProject();
    if (!projects) return std::unexpected(projects.error());
    for (const auto& each : *projects) {
      if (auto done = restoreProject(driver, each.metadata.name, volume::MissingCopy::skip, client, logger);
          !done) {
        return done;
      }
    }
  }
  logger->Infof("Restore PVCs done !");
  return {};
}

}  // namespace vrk::run
