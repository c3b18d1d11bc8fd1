/*
 * Builds the pod as JSON in memory, without calling the cluster. One pass over the claims yields a
 * volume, a mount and a path for each; the main container takes the mounts, and the wipe container
 * takes the same mounts plus a shell line made from the paths. Kubernetes runs init containers to
 * completion before the main one, so a wipe that exits non-zero keeps the transfer container from
 * starting.
 */
#include "volume/transfer_pod_manifest.h"

#include "host/shell_quote.h"
#include "volume/volume_paths.h"

namespace vrk::volume {

using nlohmann::json;

namespace {

json rootOnly() {
  return {{"runAsUser", 0}};
}

}  // namespace

TransferPodManifest transferPodManifest(const std::string& name, const std::string& ns,
                                        const std::string& subPath, const std::vector<std::string>& claims,
                                        Wipe wipe) {
  json volumes = json::array();
  json mounts = json::array();
  std::vector<std::string> paths;
  for (const auto& claim : claims) {
    const std::string path = mountPath(subPath, ns, claim);
    // The claim's name doubles as the volume's name, which is how the mount below refers to its
    // volume.
    volumes.push_back(
        {{"name", claim}, {"persistentVolumeClaim", {{"claimName", claim}, {"readOnly", false}}}});
    mounts.push_back({{"name", claim}, {"mountPath", path}, {"readOnly", false}});
    paths.push_back(path);
  }
  json container = {
      {"name", transferContainerName},
      {"image", transferImage},
      {"args", {"sleep", "100000"}},
      {"resources",
       {{"limits", {{"cpu", "500m"}, {"memory", "2Gi"}}},
        {"requests", {{"cpu", "250m"}, {"memory", "1Gi"}}}}},
      {"volumeMounts", mounts},
      {"securityContext", rootOnly()},
      {"imagePullPolicy", "IfNotPresent"},
  };
  // With Never, a failed wipe ends the pod as failed instead of being run again, and the main
  // container is not restarted once its sleep of 100000 seconds (nearly 28 hours) is over.
  json spec = {{"restartPolicy", "Never"}, {"volumes", volumes}, {"containers", json::array({container})}};
  if (wipe == Wipe::yes) {
    json init = rmInitContainers(mounts, paths);
    if (!init.empty()) spec["initContainers"] = init;
  }
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata", {{"name", name}, {"namespace", ns}}},
              {"spec", spec}};
  return {std::move(pod), std::move(paths)};
}

json rmInitContainers(const json& volumeMounts, const std::vector<std::string>& mountPaths) {
  if (mountPaths.empty()) return json::array();
  return json::array({{
      {"name", "rm-volumes"},
      {"image", wipeImage},
      {"command", {"/bin/sh", "-c", wipeLine(mountPaths)}},
      {"volumeMounts", volumeMounts},
      {"securityContext", rootOnly()},
      {"imagePullPolicy", "IfNotPresent"},
      {"terminationMessagePolicy", "FallbackToLogsOnError"},
  }});
}

// Needs at least one path, since find without one starts from the working directory;
// rmInitContainers returns early when there is none.
std::string wipeLine(const std::vector<std::string>& paths) {
  std::string words;
  for (const auto& path : paths) words.append(" ").append(host::shellQuote(path));
  // Appended piece by piece: g++ 12 at -O3 takes "literal" + a temporary
  // string for an overlapping copy (-Wrestrict).
  std::string line = "find";
  // -mindepth 1 spares the mount points themselves. The ";" lets the second find run whatever the
  // first returned, so the verdict rests on what is left and not on an exit status.
  line.append(words).append(" -mindepth 1 -delete; left=$(find").append(words);
  line.append(" -mindepth 1 -maxdepth 1 | head -n 3); ");
  line.append(
      "[ -z \"$left\" ] || { echo \"the wipe left entries it could not remove:\" $left >&2; exit 1; }");
  return line;
}

}  // namespace vrk::volume
