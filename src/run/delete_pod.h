#pragma once

#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "util/error.h"

namespace vrk::run {

// Deletes a pod left over from an earlier run, if there is one, without
// waiting for it to go.
Status deletePodIfExists(const k8s::Client& client, const std::string& ns, const std::string& name,
                         const logger::Logger& logger);

}  // namespace vrk::run
