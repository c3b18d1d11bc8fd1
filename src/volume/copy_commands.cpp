#include "volume/copy_commands.h"

#include "volume/content_digests.h"
#include "volume/transfer_pod_manifest.h"
#include "volume/tree_listing.h"

namespace vrk::volume {
namespace {

enum class Stdin { closed, attached };

// kubectl as the operator runs it, never through sudo: a credential
// plug-in of the kubeconfig needs the operator's environment (HOME, a cloud
// profile), which sudo resets.
Argv kubectl(const CopyHost& host, const Argv& subcommand) {
  Argv argv = {"kubectl"};
  argv.insert(argv.end(), subcommand.begin(), subcommand.end());
  if (!host.kubeconfig.empty()) argv.insert(argv.end(), {"--kubeconfig", host.kubeconfig});
  return argv;
}

Argv kubectlExec(const CopyHost& host, Stdin input, const std::string& ns, const std::string& pod,
                 const Argv& remote) {
  Argv argv = kubectl(host, {"exec"});
  if (input == Stdin::attached) argv.push_back("-i");
  // Naming the container spares every copy kubectl's "Defaulted container"
  // line: the pod also has the wipe's init container.
  argv.insert(argv.end(), {"-n", ns, pod, "-c", std::string(transferContainerName), "--"});
  argv.insert(argv.end(), remote.begin(), remote.end());
  return argv;
}

// 1 MiB records instead of tar's 10 KiB: each side of each pipe reads and
// writes a thousand times less often, which on a host whose cores are busy
// with kubectl and the other tar is a good part of a copy's time. The
// archive's content is the same; only its end is padded to a whole record.
constexpr const char* recordSize = "--blocking-factor=2048";

// What both tars carry besides the data, where the archive is made and where
// it is unpacked: the POSIX format's extended headers hold modification times
// to the nanosecond and every extended attribute (unpacking sets only user.*
// without the pattern), file capabilities included, and the ACLs' own
// system.posix_acl_* attributes, by which a file system that cannot hold an
// ACL names it (see lost_attributes.h). --acls also clears the ACL a new
// entry inherits from the folder it lands in when the archive gives it none.
// SELinux labels belong to the system that holds the files, not to their
// data.
Argv withAttributes(Argv tar) {
  tar.insert(tar.begin() + 3, {"--format=posix", "--xattrs", "--xattrs-include=*",
                               "--xattrs-exclude=security.selinux", "--acls"});
  return tar;
}

}  // namespace

CopyHost copyHostFor(const k8s::Client& client) {
  return {host::elevationOfThisProcess(), client.KubeconfigFile};
}

Argv hostCommand(const CopyHost& host, Argv argv) {
  return host::elevated(host.elevation, std::move(argv));
}

Pipeline backupPipeline(const CopyHost& host, const std::string& ns, const std::string& pod,
                        const std::vector<std::string>& mountPaths, const std::string& target) {
  Argv archive = withAttributes({"tar", "cf", "-", "--numeric-owner", "--sparse", recordSize});
  archive.insert(archive.end(), mountPaths.begin(), mountPaths.end());
  return {kubectlExec(host, Stdin::closed, ns, pod, archive),
          hostCommand(host, withAttributes({"tar", "xfv", "-", "--same-owner", "--numeric-owner", recordSize,
                                            "-C", target}))};
}

Pipeline restorePipeline(const CopyHost& host, const std::string& localDir,
                         const std::vector<std::string>& claims, const std::string& ns,
                         const std::string& pod, const std::string& podDir) {
  Argv archive =
      withAttributes({"tar", "cf", "-", "--numeric-owner", "--sparse", recordSize, "-C", localDir});
  // "./" keeps a name from reading as an option, and the members named as
  // the whole folder's archive names them.
  for (const std::string& claim : claims) archive.push_back("./" + claim);
  return {hostCommand(host, std::move(archive)),
          kubectlExec(host, Stdin::attached, ns, pod,
                      withAttributes(
                          {"tar", "xfv", "-", "--same-owner", "--numeric-owner", recordSize, "-C", podDir}))};
}

namespace {

// A command in the pod that starts when its input ends (see hold).
Argv heldInPod(const CopyHost& host, const std::string& ns, const std::string& pod, const Argv& command) {
  Argv remote = {"sh", "-c", "cat >/dev/null && exec \"$@\"", "sh"};
  remote.insert(remote.end(), command.begin(), command.end());
  return kubectlExec(host, Stdin::attached, ns, pod, remote);
}

Argv inPod(const CopyHost& host, const std::string& ns, const std::string& pod, const Argv& command,
           PodStart start) {
  if (start == PodStart::atOnce) return kubectlExec(host, Stdin::closed, ns, pod, command);
  return heldInPod(host, ns, pod, command);
}

}  // namespace

Argv podListingCommand(const CopyHost& host, const std::string& ns, const std::string& pod,
                       const std::vector<std::string>& roots, PodStart start) {
  return inPod(host, ns, pod, findListingCommand(roots), start);
}

Argv podDigestCommand(const CopyHost& host, const std::string& ns, const std::string& pod,
                      const std::vector<std::string>& roots, PodStart start) {
  return inPod(host, ns, pod, digestCommand(roots), start);
}

Argv hostDigestCommand(const CopyHost& host, const std::vector<std::string>& paths) {
  return hostCommand(host, digestCommand(paths));
}

Argv whoamiCommand(const CopyHost& host) {
  Argv argv = kubectl(host, {"auth", "whoami"});
  argv.insert(argv.end(), {"-o", "json"});
  return argv;
}

Argv hostListingCommand(const CopyHost& host, const std::vector<std::string>& paths) {
  return hostCommand(host, findListingCommand(paths));
}

Argv removeTree(const CopyHost& host, const std::string& path) {
  return hostCommand(host, {"rm", "-rf", "--", path});
}

Argv makeDirectory(const CopyHost& host, const std::string& path) {
  return hostCommand(host, {"mkdir", "-p", "--", path});
}

Argv makeDirectories(const CopyHost& host, const std::vector<std::string>& paths) {
  Argv argv = {"mkdir", "-m", "0700", "--"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return hostCommand(host, std::move(argv));
}

Argv moveDirectory(const CopyHost& host, const std::string& from, const std::string& to) {
  return hostCommand(host, {"mv", "-T", "--", from, to});
}

}  // namespace vrk::volume
