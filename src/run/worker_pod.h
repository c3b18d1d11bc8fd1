// The worker pod: the platform's own dump and reload program, run in the
// common namespace with the scratch volume mounted at /tmp/vrk.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/wait_params.h"
#include "util/error.h"

namespace vrk::run {

// The pod's manifest: the worker image with VRK_MODE = mode, LOG_LEVEL
// "debug" or "info", MongoDB's address and password, and every key of
// MongoDB's secret in its environment.
nlohmann::json workerPodManifest(const std::string& mode, bool debugMode, const std::string& ns,
                                 const std::string& podName, const std::string& claimName);

// Creates the worker pod; does not wait.
Status startPod(const k8s::Client& client, const std::string& mode, bool debugMode, const std::string& ns,
                const std::string& podName, const std::string& claimName, const logger::Logger& logger);

// Creates the worker pod, waits until it runs, relays its log to standard
// output until the log ends and returns its container's terminated state.
// Neither judges the exit code nor deletes the pod: the caller does both.
Result<k8s::ContainerStateTerminated> executeVrk(const std::string& mode, bool debugMode,
                                                 const std::string& ns, const std::string& podName,
                                                 const k8s::Client& client, const std::string& claimName,
                                                 const logger::Logger& logger, WaitParams waits = {});

// Success when the worker's container ended with 0. Otherwise an error of
// kind reported: the worker's relayed log has told the operator why, so the
// process ends with status 1 and no line of the tool's own.
Status workerSucceeded(const k8s::ContainerStateTerminated& state);

}  // namespace vrk::run
