// The transfer pod's manifest: a pod that mounts the claims to copy under
// "mnt" and idles so that tar can run in it through kubectl exec, with an
// init container that empties the claims first when asked. Pure functions;
// creating the pod is transferPod's business.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::volume {

inline constexpr std::string_view transferImage = "secoresearch/rsync:ubuntu";
inline constexpr std::string_view wipeImage = "busybox:latest";
// The container the copies exec into; the wipe runs in an init container.
inline constexpr std::string_view transferContainerName = "main";

// Whether the claims are emptied before the transfer container starts.
enum class Wipe { no, yes };

struct TransferPodManifest {
  nlohmann::json pod;
  std::vector<std::string> mountPaths;  // one per claim, in claim order
};

// The pod named name in ns mounting each claim at mountPath(subPath, ns,
// claim), in the order given, with the wipe container when wipe is set and
// there is a claim.
TransferPodManifest transferPodManifest(const std::string& name, const std::string& ns,
                                        const std::string& subPath, const std::vector<std::string>& claims,
                                        Wipe wipe);

// The init containers of the pod: none without a path, else the one wipe
// container with the given mounts, running wipeLine over the paths. It
// falls back to its log for the message of its terminated state, so that
// a failed wipe says why in the pod's status.
nlohmann::json rmInitContainers(const nlohmann::json& volumeMounts,
                                const std::vector<std::string>& mountPaths);

// The shell line that empties every path, hidden entries included, with no
// argument list whatever the number of entries (find deletes them, depth
// first), then fails, naming up to three entries, if anything is left: a
// removal that failed (an immutable file, a file system that refuses it)
// must stop the pod before its main container starts. The paths are
// quoted as shell words where they need it.
std::string wipeLine(const std::vector<std::string>& paths);

}  // namespace vrk::volume
