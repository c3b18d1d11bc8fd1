/*
 * Lays out a pod's folder on disk and brings its volumes to the paths its containers expect.
 * prepare() makes the root and log folders and records a backing folder for each volume; later
 * lookups go through that list. In bind mode mountsOf() returns the mounts for the container's
 * process. In relocate mode relocateVolumes() moves the folders into the root and leaves links
 * behind, which restoreVolumes() must undo before remove() will delete the pod's folder.
 */
#include "kubesim/runtime/pod_sandbox.h"

#include <algorithm>
#include <system_error>

namespace kubesim {

namespace fs = std::filesystem;

namespace {

std::string errorText(const std::error_code& error) {
  return error.message();
}

// The folder that backs a volume of the pod; unsupported sources are errors.
vrk::Result<fs::path> backingFolder(const nlohmann::json& volume, const fs::path& podDir,
                                    ClusterView& cluster, const std::string& ns) {
  const std::string name = volume.value("name", "");
  if (volume.contains("persistentVolumeClaim")) {
    return cluster.volumePath(ns, volume["persistentVolumeClaim"].value("claimName", ""));
  }
  // This folder lies inside the pod's own, so its data goes when remove() deletes that.
  if (volume.contains("emptyDir")) return podDir / "volumes" / name;
  return vrk::fail("kubesim cannot mount volume \"" + name +
                   "\": only persistentVolumeClaim and emptyDir volumes are simulated");
}

}  // namespace

// The path is normalised before the check: "/data/../x" becomes "x" under the root, while "/"
// becomes empty and "/../x" becomes "../x", so both are refused.
vrk::Result<fs::path> pathUnderRoot(const fs::path& root, const std::string& mountPath) {
  fs::path relative = fs::path(mountPath).relative_path().lexically_normal();
  const std::string text = relative.string();
  if (text.empty() || text == "." || text == ".." || text.starts_with("../")) {
    return vrk::fail("invalid mount path \"" + mountPath + "\": it must name a folder inside the container");
  }
  return root / relative;
}

vrk::Result<PodSandbox> PodSandbox::prepare(const nlohmann::json& pod, const fs::path& podDir,
                                            ClusterView& cluster, MountMode mode) {
  PodSandbox sandbox;
  sandbox.podDir_ = podDir;
  sandbox.root_ = podDir / "root";
  sandbox.mode_ = mode;
  std::error_code error;
  fs::create_directories(sandbox.root_, error);
  if (!error) fs::create_directories(podDir / "logs", error);
  if (error) return vrk::fail("create " + podDir.string() + ": " + errorText(error));

  const std::string ns = pod["metadata"].value("namespace", "");
  for (const auto& volume : pod["spec"].value("volumes", nlohmann::json::array())) {
    auto folder = backingFolder(volume, podDir, cluster, ns);
    if (!folder) return std::unexpected(folder.error());
    // A claim's folder may be a link while another pod holds it relocated.
    if (!fs::is_symlink(*folder)) fs::create_directories(*folder, error);
    if (error) return vrk::fail("create " + folder->string() + ": " + errorText(error));
    sandbox.volumes_.emplace_back(volume.value("name", ""), *folder);
  }
  return sandbox;
}

fs::path PodSandbox::logFile(const std::string& container) const {
  return podDir_ / "logs" / (container + ".log");
}

// A working folder that is unset or refused by pathUnderRoot() falls back to the root instead of
// failing the launch.
fs::path PodSandbox::workingDir(const nlohmann::json& container) const {
  const std::string dir = container.value("workingDir", "");
  if (dir.empty()) return root_;
  auto under = pathUnderRoot(root_, dir);
  return under ? *under : root_;
}

vrk::Result<fs::path> PodSandbox::volumeFolder(const std::string& volume) const {
  for (const auto& [name, folder] : volumes_) {
    if (name == volume) return folder;
  }
  return vrk::fail("volume \"" + volume + "\" is not defined in the pod");
}

// Creates both ends of each mount as well as listing them. In relocate mode the list comes back
// empty, because the volumes are already reachable under the root.
vrk::Result<std::vector<BindMount>> PodSandbox::mountsOf(const nlohmann::json& container) const {
  std::vector<BindMount> mounts;
  for (const auto& mount : container.value("volumeMounts", nlohmann::json::array())) {
    auto source = volumeFolder(mount.value("name", ""));
    if (!source) return std::unexpected(source.error());
    auto target = pathUnderRoot(root_, mount.value("mountPath", ""));
    if (!target) return std::unexpected(target.error());
    // A subPath is resolved below the volume's folder by the same rule as a mount path, so
    // "a/../../b" is refused.
    if (mount.contains("subPath") && !mount["subPath"].get<std::string>().empty()) {
      auto sub = pathUnderRoot(*source, mount["subPath"].get<std::string>());
      if (!sub) return std::unexpected(sub.error());
      source = *sub;
    }
    std::error_code error;
    fs::create_directories(*source, error);
    fs::create_directories(*target, error);
    if (error) return vrk::fail("create mount point " + target->string() + ": " + errorText(error));
    if (mode_ == MountMode::bind) mounts.push_back({*source, *target, mount.value("readOnly", false)});
  }
  return mounts;
}

// Take one volume mounted at /data and then at /in. The first mount moves its folder to root/data
// and leaves a link at its home; the second finds that link and makes root/in a link to root/data.
// On an error the relocations already made stay listed, and the caller has to undo them with
// restoreVolumes().
vrk::Status PodSandbox::relocateVolumes(const nlohmann::json& pod) {
  for (const char* list : {"initContainers", "containers"}) {
    for (const auto& container : pod["spec"].value(list, nlohmann::json::array())) {
      for (const auto& mount : container.value("volumeMounts", nlohmann::json::array())) {
        if (mount.contains("subPath"))
          return vrk::fail("kubesim cannot relocate a volume mounted with subPath");
        auto home = volumeFolder(mount.value("name", ""));
        if (!home) return std::unexpected(home.error());
        auto target = pathUnderRoot(root_, mount.value("mountPath", ""));
        if (!target) return std::unexpected(target.error());
        // The pod's containers share one root, so a path mounted by an earlier container is
        // already in place.
        const bool done = std::any_of(relocations_.begin(), relocations_.end(),
                                      [&](const Relocation& r) { return r.target == *target; });
        if (done) continue;

        std::error_code error;
        fs::create_directories(target->parent_path(), error);
        // The root's own (empty) mount point makes way for the volume.
        if (!fs::is_symlink(*target) && fs::is_directory(*target) && fs::is_empty(*target, error)) {
          fs::remove(*target, error);
        }
        // An error from clearing the way is dropped here; if the target is still blocked, the
        // rename or link below reports it.
        error.clear();
        Relocation relocation{*home, *target, false};
        const bool alreadyRelocated =
            fs::is_symlink(*home) || std::any_of(relocations_.begin(), relocations_.end(),
                                                 [&](const Relocation& r) { return r.home == *home; });
        if (alreadyRelocated) {
          // The home link may lead into another pod's root, so the new link is made to the
          // folder's real place.
          const fs::path inUse = fs::canonical(*home, error);
          if (!error) fs::create_directory_symlink(inUse, *target, error);
        } else {
          // The folder has to move first, because the link takes over the name it leaves.
          fs::rename(*home, *target, error);
          if (!error) fs::create_directory_symlink(*target, *home, error);
          relocation.moved = !error;
        }
        if (error)
          return vrk::fail("relocate " + home->string() + " to " + target->string() + ": " +
                           errorText(error));
        relocations_.push_back(relocation);
      }
    }
  }
  return {};
}

vrk::Status PodSandbox::restoreVolumes() {
  vrk::Status result;
  // Undo in reverse, so a link to a volume goes before the volume moves back.
  for (auto it = relocations_.rbegin(); it != relocations_.rend(); ++it) {
    std::error_code error;
    // Such a target is only a link, so removing it leaves the volume's data alone.
    if (!it->moved) {
      fs::remove(it->target, error);
      continue;
    }
    // The claim may have been deleted meanwhile; its data then goes with the pod.
    if (!fs::is_symlink(it->home)) continue;
    // This removes the link, not the folder it leads to. It has to go first, as a folder can't be
    // renamed over a link.
    fs::remove(it->home, error);
    if (!error) fs::rename(it->target, it->home, error);
    // The first error is the one returned, but the loop goes on so that the other volumes still
    // get home.
    if (error && result) {
      result = vrk::fail("move " + it->target.string() + " back to " + it->home.string() + ": " +
                         errorText(error));
    }
  }
  // After a failure the list is kept, which stops remove() from deleting the data still under the
  // root.
  if (result) relocations_.clear();
  return result;
}

void PodSandbox::remove() {
  std::error_code ignored;
  // Never delete a root that may still hold a volume's data.
  if (!relocations_.empty()) return;
  // Logs and emptyDir data go with the folder, and an error here is not reported.
  fs::remove_all(podDir_, ignored);
}

}  // namespace kubesim
