// The scratch volume: the claim through which the worker pod and the
// transfer pod exchange the platform's dump.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/wait_params.h"
#include "util/error.h"

namespace vrk::run {

// The claim's manifest: ReadWriteOnce, volumeSizeInGo gibibytes of the
// scratch storage class, nothing else.
nlohmann::json scratchVolumeManifest(const std::string& ns, std::uint16_t volumeSizeInGo,
                                     const std::string& claimName);

// The quantity text of a size in gibibytes, in the canonical form the API
// client writes: "1Gi", "0", "1Ti" for 1024.
std::string gibibytes(std::uint16_t size);

// Deletes the claim and waits until it is gone; an absent claim is no error.
Status deleteVrkPvcIfExists(const k8s::Client& client, const std::string& ns, const std::string& claimName,
                            const logger::Logger& logger, WaitParams waits = {});

// Replaces the claim by a new, empty one; does not wait for it to be bound.
Status ensureVrkPvcPresence(const k8s::Client& client, const std::string& ns, std::uint16_t volumeSizeInGo,
                            const std::string& claimName, const logger::Logger& logger,
                            WaitParams waits = {});

}  // namespace vrk::run
