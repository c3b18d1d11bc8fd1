#include "run/project_pvc_backup.h"

#include "run/constants.h"
#include "run/delete_pod.h"

namespace vrk::run {
namespace {

Status backupProject(volume::BackupInterface& driver, const std::string& ns, const k8s::Client& client,
                     const logger::Logger& logger) {
  // A failed copy returns before the deletion, so a transfer pod the driver left behind stays in
  // the namespace.
  if (auto copied = driver.RunProjectPvcBackup(ns); !copied) return copied;
  logger->Infof("Delete Transfer pod if necessary after backup");
  return deletePodIfExists(client, ns, std::string(transferPodName), logger);
}

}  // namespace

Status executeProjectPvcBackup(volume::BackupInterface& driver, const std::string& project,
                               const std::vector<std::string>& projects, const k8s::Client& client,
                               const logger::Logger& logger) {
  logger->Infof("Execute PVCs backup");
  if (!project.empty()) {
    logger->Infof("Run PVC backup on single project %s", project);
  } else {
    logger->Infof("Run PVC backup on all projects");
  }
  for (const auto& ns : projects) {
    if (auto done = backupProject(driver, ns, client, logger); !done) return done;
  }
  logger->Infof("Backup PVCs done !");
  return {};
}

}  // namespace vrk::run
