// The commands of the volume copies as argument vectors: the two tar
// pipelines through `kubectl exec` and the file commands that put a
// backup in place on the host. Building them is pure; they run through a
// CommandRunner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/privilege.h"
#include "k8s/client.h"

namespace vrk::volume {

// The host's commands, as the copies build them.
using host::Argv;
using host::CommandRunner;
using host::Elevation;
using host::HeldCommand;
using host::Pipeline;
using host::pipelineLine;

// How the copies reach the host's programs. kubectl runs as the operator,
// in the operator's environment; every other command with elevation.
struct CopyHost {
  // The copies write files of any owner, which only the superuser can.
  Elevation elevation = Elevation::sudo;
  // Given to every kubectl as --kubeconfig, so that it reaches the cluster
  // and context the tool's own client uses, whatever KUBECONFIG says. Empty
  // in-cluster: kubectl then finds the in-cluster configuration itself.
  std::string kubeconfig;
};

// sudo unless the tool already runs as root; the client's kubeconfig file.
CopyHost copyHostFor(const k8s::Client& client);

// argv with the copies' privilege (see host::elevated). Not for kubectl.
Argv hostCommand(const CopyHost& host, Argv argv);

// Both tars keep numeric owners: claims hold the ids of the cluster's
// containers, which neither side's user database knows. The archiving tar
// records holes (--sparse), so that a sparse file stays sparse on both
// sides; the extracting one recreates them by itself. Both use records of
// 1 MiB (--blocking-factor=2048), and carry extended attributes, ACLs and
// times to the nanosecond (ATTRIBUTES: --format=posix --xattrs
// --xattrs-include=* --xattrs-exclude=security.selinux --acls).
//
// kubectl exec [--kubeconfig F] -n NS POD -c main -- tar cf - ATTRIBUTES --numeric-owner --sparse
//   --blocking-factor=2048 PATHS...
//   | [sudo -n] tar xfv - ATTRIBUTES --same-owner --numeric-owner --blocking-factor=2048 -C TARGET
Pipeline backupPipeline(const CopyHost& host, const std::string& ns, const std::string& pod,
                        const std::vector<std::string>& mountPaths, const std::string& target);

// The copies of the claims named (folders of LOCAL), and nothing else:
// [sudo -n] tar cf - ATTRIBUTES --numeric-owner --sparse --blocking-factor=2048 -C LOCAL ./CLAIM...
//   | kubectl exec [--kubeconfig F] -i -n NS POD -c main -- tar xfv - ATTRIBUTES --same-owner
//   --numeric-owner --blocking-factor=2048 -C PODDIR
Pipeline restorePipeline(const CopyHost& host, const std::string& localDir,
                         const std::vector<std::string>& claims, const std::string& ns,
                         const std::string& pod, const std::string& podDir);

// When a command in the pod starts: once its input ends (the trees a
// restore fills), so that it can be started (and connected) while the copy
// still runs and held until the copy is over (CommandRunner::hold), or at
// once (the trees a backup reads, which do not change meanwhile).
enum class PodStart { atInputEnd, atOnce };

// The listing of copied trees in the pod (see tree_listing.h):
// kubectl exec [--kubeconfig F] -i -n NS POD -c main --
//   sh -c 'cat >/dev/null && exec "$@"' sh find ROOTS... -printf FORMAT
// or at once: kubectl exec [--kubeconfig F] -n NS POD -c main -- find ROOTS... -printf FORMAT.
// The script is fixed; the roots reach find as arguments, never as code.
Argv podListingCommand(const CopyHost& host, const std::string& ns, const std::string& pod,
                       const std::vector<std::string>& roots, PodStart start = PodStart::atInputEnd);

// Who the copies' kubectl reaches the cluster as: kubectl auth whoami
// [--kubeconfig F] -o json, which prints a SelfSubjectReview.
Argv whoamiCommand(const CopyHost& host);

// The digests of the regular files below the roots in the pod
// (content_digests.h), held as podListingCommand is:
// kubectl exec [--kubeconfig F] -i -n NS POD -c main --
//   sh -c 'cat >/dev/null && exec "$@"' sh find ROOTS... -type f -exec cksum -z {} +
// or at once: kubectl exec [--kubeconfig F] -n NS POD -c main --
//   find ROOTS... -type f -exec cksum -z {} +
Argv podDigestCommand(const CopyHost& host, const std::string& ns, const std::string& pod,
                      const std::vector<std::string>& roots, PodStart start = PodStart::atInputEnd);

// The same digests of host paths, with the copies' privilege:
// [sudo -n] find PATHS... -type f -exec cksum -z {} +
Argv hostDigestCommand(const CopyHost& host, const std::vector<std::string>& paths);

// The same listing of host paths, with the copies' privilege (a copy holds
// folders only root may read): [sudo -n] find PATHS... -printf FORMAT.
// The paths are absolute, so none reads as an option of find.
Argv hostListingCommand(const CopyHost& host, const std::vector<std::string>& paths);

// [sudo -n] rm -rf -- PATH
Argv removeTree(const CopyHost& host, const std::string& path);
// [sudo -n] mkdir -p -- PATH
Argv makeDirectory(const CopyHost& host, const std::string& path);
// [sudo -n] mkdir -m 0700 -- PATHS...: each in turn, so that a path's
// parent may come before it; all closed to other users.
Argv makeDirectories(const CopyHost& host, const std::vector<std::string>& paths);
// [sudo -n] mv -T -- FROM TO: renames a directory; TO must not exist.
Argv moveDirectory(const CopyHost& host, const std::string& from, const std::string& to);

}  // namespace vrk::volume
