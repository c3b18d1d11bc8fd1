// The transfer pod of one volume driver: releases a project namespace's
// claims, then starts the pod that mounts them (wiping them first when
// asked) and waits until it runs. Nothing here deletes the pod; the runs do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "stats/stats.h"
#include "util/error.h"
#include "volume/transfer_pod_manifest.h"

namespace vrk::volume {

// Made once per driver and never changed afterwards.
struct transferPod {
  logger::Logger logger;
  const k8s::Client& k8sClient;
  std::string transferPodName;
  std::string backupPath;  // local root of the copies
  std::string subPath;     // "vrk" or "projects-pvc"
  std::int64_t waitingMaxTry;
  std::int64_t waitingDelay;  // seconds
  stats::BackupCountByObject& statsBackupRestore;

  // Deletes the namespace's application deployments, then every pod that
  // lacks the managed-by label and mounts a claim (counted as "Pods to
  // kill"), then does startTransferPod. Killed pods are not waited for.
  // Returns the mount paths, in claim order.
  Result<std::vector<std::string>> cleanAppsAndStartTransferPod(const std::string& ns,
                                                                const std::vector<std::string>& claims,
                                                                Wipe wipe) const;
  // Creates the pod and waits until its container runs or has ended; with
  // a wipe container the wait covers the wipe.
  Result<std::vector<std::string>> startTransferPod(const std::string& ns,
                                                    const std::vector<std::string>& claims, Wipe wipe) const;
  // Creates the pod without waiting.
  Result<std::vector<std::string>> startPodTransferPVC(const std::string& ns,
                                                       const std::vector<std::string>& claims,
                                                       Wipe wipe) const;
};

}  // namespace vrk::volume
