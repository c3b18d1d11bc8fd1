/*
 * Restores the claims of project namespaces one after another through the driver, deleting each
 * namespace's transfer pod before the next one starts. The check walks the same kind of list
 * beforehand without copying. Both stop at the first error and hand it back unchanged, leaving
 * later namespaces untouched.
 */
#include "run/project_pvc_restore.h"

#include "run/constants.h"
#include "run/delete_pod.h"

namespace vrk::run {
namespace {

Status restoreProject(volume::RestoreInterface& driver, const std::string& ns, volume::MissingCopy ifMissing,
                      const k8s::Client& client, const logger::Logger& logger) {
  // Returning here on a failed copy skips the deletion, so the transfer pod is left as it is.
  if (auto copied = driver.RunProjectPvcRestore(ns, ifMissing); !copied) return copied;
  logger->Infof("Delete Transfer pod if necessary after restore");
  return deletePodIfExists(client, ns, std::string(transferPodName), logger);
}

}  // namespace

Status checkProjectPvcRestore(volume::RestoreInterface& driver, const std::vector<std::string>& projects) {
  for (const auto& ns : projects) {
    if (auto readable = driver.CheckProjectPvcRestore(ns); !readable) return readable;
  }
  return {};
}

Status executeProjectPvcRestore(volume::RestoreInterface& driver, const std::string& project,
                                const std::vector<std::string>& projects, const k8s::Client& client,
                                const logger::Logger& logger) {
  logger->Infof("Execute PVCs restore");
  // A named project without a copy is an error; in the loop over every
  // project it is skipped.
  const auto ifMissing = project.empty() ? volume::MissingCopy::skip : volume::MissingCopy::fail;
  if (!project.empty()) {
    logger->Infof("Run PVC restore on single project %s", project);
  } else {
    logger->Infof("Run PVC restore on all projects");
  }
  // The list alone decides what is restored; project only picks the missing-copy rule and the log
  // line, so both must agree. An empty list succeeds.
  for (const auto& ns : projects) {
    if (auto done = restoreProject(driver, ns, ifMissing, client, logger); !done) return done;
  }
  logger->Infof("Restore PVCs done !");
  return {};
}

}  // namespace vrk::run
