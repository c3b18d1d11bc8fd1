// Stopping MongoDB before its data volume is copied: the platform phase of
// both runs. Nothing in the tool starts it again.
#pragma once

#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/wait_params.h"
#include "util/error.h"

namespace vrk::run {

// Scales MongoDB's deployment to zero replicas and waits until no pod
// labelled app=mongodb is left.
Status stopMongo(const std::string& ns, const k8s::Client& client, const logger::Logger& logger,
                 WaitParams waits = {});

}  // namespace vrk::run
