// The folders of a running pod: the container root that stands for "/" in
// its containers (their working directory), the log of each container, its
// emptyDir volumes, and how each container's volumes appear at their mount
// paths under that root.
//
// Two ways to make a volume appear: a bind mount in the process's private
// mount namespace (the normal way), or, where this process may not make
// mount namespaces, moving the volume's folder into the root for the pod's
// life and leaving a symbolic link at its usual place.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kubesim/runtime/container_process.h"
#include "kubesim/runtime/runtime.h"
#include "util/error.h"

namespace kubesim {

enum class MountMode { bind, relocate };

class PodSandbox {
 public:
  // Creates the folders of pod under podDir and the folders of its volumes.
  // Unsupported volume sources are errors.
  static vrk::Result<PodSandbox> prepare(const nlohmann::json& pod, const std::filesystem::path& podDir,
                                         ClusterView& cluster, MountMode mode);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path logFile(const std::string& container) const;
  std::filesystem::path workingDir(const nlohmann::json& container) const;
  MountMode mode() const { return mode_; }

  // The bind mounts a process of this container needs (none when relocating).
  vrk::Result<std::vector<BindMount>> mountsOf(const nlohmann::json& container) const;

  // Relocating only: moves the volumes of every container into the root, and
  // back. restoreVolumes is safe to call more than once.
  vrk::Status relocateVolumes(const nlohmann::json& pod);
  vrk::Status restoreVolumes();

  // Deletes the pod's folders; volumes must have been restored first.
  void remove();

 private:
  struct Relocation {
    std::filesystem::path home;    // the volume's usual folder, a link meanwhile
    std::filesystem::path target;  // the folder under the root
    bool moved = false;            // false: target is a link to a volume in use elsewhere
  };

  vrk::Result<std::filesystem::path> volumeFolder(const std::string& volume) const;

  std::filesystem::path podDir_;
  std::filesystem::path root_;
  MountMode mode_ = MountMode::bind;
  std::vector<std::pair<std::string, std::filesystem::path>> volumes_;
  std::vector<Relocation> relocations_;
};

// A mount path as a path under root: "/tmp/vrk" and "tmp/vrk" both land at
// root/tmp/vrk; a path that would leave the root is an error.
vrk::Result<std::filesystem::path> pathUnderRoot(const std::filesystem::path& root,
                                                 const std::string& mountPath);

}  // namespace kubesim
