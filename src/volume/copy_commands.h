// The commands of the volume copies as argument vectors: the two tar
// pipelines through `kubectl exec` and the file commands that put a
// backup in place on the host. Building them is pure; they run through a
// CommandRunner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "k8s/client.h"

namespace vrk::volume {

// The host's commands, as the copies build them.
using host::Argv;
using host::CommandRunner;
using host::HeldCommand;
using host::Pipeline;
using host::pipelineLine;

// Whether host commands run under sudo: the copies write files of any
// owner, which only the superuser can.
enum class Elevation { none, sudo };

// How the copies reach the host's programs.
struct CopyHost {
  Elevation elevation = Elevation::sudo;
  // Given to every kubectl as --kubeconfig, so that it reaches the cluster
  // and context the tool's own client uses (sudo resets KUBECONFIG). Empty
  // in-cluster: kubectl then finds the in-cluster configuration itself.
  std::string kubeconfig;
};

// sudo unless the tool already runs as root; the client's kubeconfig file.
CopyHost copyHostFor(const k8s::Client& client);

// argv preceded by "sudo" when the host asks for it.
Argv hostCommand(const CopyHost& host, Argv argv);

// Both tars keep numeric owners: claims hold the ids of the cluster's
// containers, which neither side's user database knows.
//
// [sudo] kubectl exec [--kubeconfig F] -n NS POD -- tar cf - --numeric-owner PATHS...
//   | [sudo] tar xfv - --same-owner --numeric-owner -C TARGET
Pipeline backupPipeline(const CopyHost& host, const std::string& ns, const std::string& pod,
                        const std::vector<std::string>& mountPaths, const std::string& target);

// [sudo] tar cf - --numeric-owner -C LOCAL .
//   | [sudo] kubectl exec [--kubeconfig F] -i -n NS POD -- tar xfv - --same-owner --numeric-owner -C PODDIR
Pipeline restorePipeline(const CopyHost& host, const std::string& localDir, const std::string& ns,
                         const std::string& pod, const std::string& podDir);

// The listing of copied trees in the pod (see tree_listing.h), which starts
// when its input ends, so that it can be started (and connected) while the
// copy still runs and held until the copy is over (CommandRunner::hold):
// [sudo] kubectl exec [--kubeconfig F] -i -n NS POD --
//   sh -c 'cat >/dev/null && exec "$@"' sh find ROOTS... -printf FORMAT
// The script is fixed; the roots reach find as arguments, never as code.
Argv podListingCommand(const CopyHost& host, const std::string& ns, const std::string& pod,
                       const std::vector<std::string>& roots);

// [sudo] rm -rf -- PATH
Argv removeTree(const CopyHost& host, const std::string& path);
// [sudo] mkdir -p -- PATH
Argv makeDirectory(const CopyHost& host, const std::string& path);
// [sudo] mv -T -- FROM TO: renames a directory; TO must not exist.
Argv moveDirectory(const CopyHost& host, const std::string& from, const std::string& to);

}  // namespace vrk::volume
