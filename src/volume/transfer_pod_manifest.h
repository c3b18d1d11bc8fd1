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
// container with the given mounts, running "rm -rf" over every entry of
// every path.
nlohmann::json rmInitContainers(const nlohmann::json& volumeMounts,
                                const std::vector<std::string>& mountPaths);

// For each path, in order, the shell patterns that together match every
// entry in it, hidden ones included: PATH/*, PATH/.[!.]* and PATH/..?*
// (the path quoted as a shell word when it needs it). A pattern that
// matches nothing stays as it is, which rm -f ignores, so an empty claim
// is wiped without error.
std::vector<std::string> addWildcardToPaths(const std::vector<std::string>& paths);

}  // namespace vrk::volume
