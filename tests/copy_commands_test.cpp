// The commands of the copies, exactly as they are started, and the shell
// line the debug log shows for them.
#include "volume/copy_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/shell_quote.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// The paths have no leading slash, so tar in the pod resolves them from the container's working
// directory.
const std::vector<std::string> teamAPaths = {"mnt/projects-pvc/team-a/data-0",
                                             "mnt/projects-pvc/team-a/logs"};

// kubectl runs as the operator, in the operator's environment (an exec
// credential plug-in may need it); only the host's tar goes through sudo.
TEST(CopyCommands, BackupPipelineKubectlAsTheOperatorTarUnderSudoWithTheToolsKubeconfig) {
  const CopyHost host{Elevation::sudo, "/home/op/.kube/config"};
  const Pipeline expected = {
      {"kubectl",
       "exec",
       "--kubeconfig",
       "/home/op/.kube/config",
       "-n",
       "team-a",
       "transfer",
       "-c",
       "main",
       "--",
       "tar",
       "cf",
       "-",
       "--format=posix",
       "--xattrs",
       "--xattrs-include=*",
       "--xattrs-exclude=security.selinux",
       "--acls",
       "--numeric-owner",
       "--sparse",
       "--blocking-factor=2048",
       "mnt/projects-pvc/team-a/data-0",
       "mnt/projects-pvc/team-a/logs"},
      {"sudo", "-n", "tar", "xfv", "-", "--format=posix", "--xattrs", "--xattrs-include=*",
       "--xattrs-exclude=security.selinux", "--acls", "--same-owner", "--numeric-owner",
       "--blocking-factor=2048", "-C", "/backup/mnt/projects-pvc/.team-a.staging"},
  };
  EXPECT_EQ(
      backupPipeline(host, "team-a", "transfer", teamAPaths, "/backup/mnt/projects-pvc/.team-a.staging"),
      expected);
}

TEST(CopyCommands, RestorePipelineTarUnderSudoKubectlAsTheOperatorWithTheToolsKubeconfig) {
  const CopyHost host{Elevation::sudo, "/home/op/.kube/config"};
  const Pipeline expected = {
      {"sudo", "-n", "tar", "cf", "-", "--format=posix", "--xattrs", "--xattrs-include=*",
       "--xattrs-exclude=security.selinux", "--acls", "--numeric-owner", "--sparse", "--blocking-factor=2048",
       "-C", "/backup/mnt/projects-pvc/team-a", "./data-0", "./logs"},
      {"kubectl",
       "exec",
       "--kubeconfig",
       "/home/op/.kube/config",
       "-i",
       "-n",
       "team-a",
       "transfer",
       "-c",
       "main",
       "--",
       "tar",
       "xfv",
       "-",
       "--format=posix",
       "--xattrs",
       "--xattrs-include=*",
       "--xattrs-exclude=security.selinux",
       "--acls",
       "--same-owner",
       "--numeric-owner",
       "--blocking-factor=2048",
       "-C",
       "mnt/projects-pvc/team-a"},
  };
  EXPECT_EQ(restorePipeline(host, "/backup/mnt/projects-pvc/team-a", {"data-0", "logs"}, "team-a", "transfer",
                            "mnt/projects-pvc/team-a"),
            expected);
}

// As root (in a pod, say) nothing goes through sudo, which images rarely
// ship; in-cluster there is no kubeconfig file to give kubectl.
TEST(CopyCommands, AsRootInClusterNeitherSudoNorKubeconfig) {
  const CopyHost host{Elevation::none, ""};
  const auto backup = backupPipeline(host, "team-a", "transfer", teamAPaths, "/stage");
  const auto restore =
      restorePipeline(host, "/b/mnt/projects-pvc/team-a", {"a"}, "team-a", "transfer", "mnt/x");
  for (const auto& pipeline : {backup, restore}) {
    for (const auto& argv : pipeline) {
      EXPECT_NE(argv.front(), "sudo") << pipelineLine(pipeline);
      EXPECT_EQ(std::count(argv.begin(), argv.end(), "--kubeconfig"), 0) << pipelineLine(pipeline);
    }
  }
  EXPECT_EQ(
      pipelineLine(backup),
      "kubectl exec -n team-a transfer -c main -- tar cf - --format=posix --xattrs '--xattrs-include=*' "
      "--xattrs-exclude=security.selinux --acls --numeric-owner --sparse --blocking-factor=2048 "
      "mnt/projects-pvc/team-a/data-0 "
      "mnt/projects-pvc/team-a/logs | tar xfv - --format=posix --xattrs '--xattrs-include=*' "
      "--xattrs-exclude=security.selinux --acls --same-owner --numeric-owner --blocking-factor=2048 -C "
      "/stage");
  EXPECT_EQ(pipelineLine(restore),
            "tar cf - --format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
            "--numeric-owner --sparse --blocking-factor=2048 -C /b/mnt/projects-pvc/team-a ./a | "
            "kubectl exec -i -n team-a "
            "transfer -c main -- "
            "tar xfv - --format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
            "--same-owner --numeric-owner --blocking-factor=2048 -C mnt/x");
}

// Every kubectl of the copies, the pod's listing and the check of its user
// included, runs as the operator with the tool's kubeconfig, under sudo or
// not: under sudo an exec credential plug-in loses the operator's
// environment and cannot log in, after the wipe has emptied the claims.
TEST(CopyCommands, NoKubectlOfTheCopiesRunsUnderSudo) {
  for (auto elevation : {Elevation::none, Elevation::sudo}) {
    const CopyHost host{elevation, "/home/op/kubeconfig"};
    const std::vector<Argv> kubectls = {
        backupPipeline(host, "n", "p", {"mnt/a"}, "/t").front(),
        restorePipeline(host, "/l", {"c"}, "n", "p", "mnt/n").back(),
        podListingCommand(host, "n", "p", {"mnt/n/c"}),
        whoamiCommand(host),
    };
    for (const Argv& argv : kubectls) {
      EXPECT_EQ(argv.front(), "kubectl") << host::shellWords(argv);
      EXPECT_EQ(std::ranges::search(argv, Argv{"--kubeconfig", "/home/op/kubeconfig"}).size(), 2u)
          << host::shellWords(argv);
    }
  }
  EXPECT_EQ(whoamiCommand(CopyHost{Elevation::sudo, "/k"}),
            (Argv{"kubectl", "auth", "whoami", "--kubeconfig", "/k", "-o", "json"}));
  EXPECT_EQ(whoamiCommand(CopyHost{Elevation::none, ""}), (Argv{"kubectl", "auth", "whoami", "-o", "json"}));
}

// Owner names mean nothing to the claims: without --numeric-owner on both
// sides GNU tar maps owners through each side's user database.
TEST(CopyCommands, BothTarsOfEveryCopyKeepNumericOwners) {
  for (auto elevation : {Elevation::none, Elevation::sudo}) {
    const CopyHost host{elevation, "k"};
    for (const auto& pipeline : {backupPipeline(host, "n", "p", {"mnt/a"}, "/t"),
                                 restorePipeline(host, "/l", {"c"}, "n", "p", "mnt/n")}) {
      ASSERT_EQ(pipeline.size(), 2u);
      for (const auto& argv : pipeline) {
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "tar"), 1) << pipelineLine(pipeline);
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "--numeric-owner"), 1) << pipelineLine(pipeline);
      }
    }
  }
}

// Where the archive is made and where it is unpacked alike: the POSIX
// format (times to the nanosecond), every extended attribute (unpacking
// sets only user.* without a pattern) and the ACLs.
TEST(CopyCommands, BothTarsOfEveryCopyCarryAttributesAndExactTimes) {
  const std::vector<std::string> carried = {"--format=posix", "--xattrs", "--xattrs-include=*", "--acls"};
  for (auto elevation : {Elevation::none, Elevation::sudo}) {
    const CopyHost host{elevation, "k"};
    for (const auto& pipeline : {backupPipeline(host, "n", "p", {"mnt/a"}, "/t"),
                                 restorePipeline(host, "/l", {"c"}, "n", "p", "mnt/n")}) {
      for (const auto& argv : pipeline) {
        for (const std::string& option : carried)
          EXPECT_EQ(std::count(argv.begin(), argv.end(), option), 1)
              << option << ": " << pipelineLine(pipeline);
      }
    }
  }
}

// A value with blanks, quotes or $(...) is one argument and cannot change
// what runs; the debug line shows it quoted.
TEST(CopyCommands, HostileValuesStaySingleArguments) {
  const CopyHost host{Elevation::none, "/home/o p/kube config"};
  const std::string target = "/my backups/$(touch pwned)/.ns.staging";
  const auto pipeline = backupPipeline(host, "ns", "transfer", {"mnt/x"}, target);
  EXPECT_EQ(pipeline[1].back(), target);
  EXPECT_EQ(pipelineLine(pipeline),
            "kubectl exec --kubeconfig '/home/o p/kube config' -n ns transfer -c main -- tar cf - "
            "--format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
            "--numeric-owner --sparse --blocking-factor=2048 mnt/x | "
            "tar xfv - --format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
            "--same-owner --numeric-owner --blocking-factor=2048 -C '/my backups/$(touch "
            "pwned)/.ns.staging'");
}

// The "--" makes a path such as "-x" an operand instead of options. For mv, -T treats the
// destination as the final name: without it, moving /a to an existing directory /b would produce
// /b/a.
TEST(CopyCommands, FileCommandsEndTheirOptions) {
  const CopyHost sudo{Elevation::sudo, ""};
  EXPECT_EQ(removeTree(sudo, "-x"), (Argv{"sudo", "-n", "rm", "-rf", "--", "-x"}));
  EXPECT_EQ(makeDirectory(sudo, "/a b"), (Argv{"sudo", "-n", "mkdir", "-p", "--", "/a b"}));
  EXPECT_EQ(moveDirectory(CopyHost{Elevation::none, ""}, "/a", "/b"), (Argv{"mv", "-T", "--", "/a", "/b"}));
}

TEST(VolumePaths, JoinsAreCleaned) {
  struct Case {
    std::string backupPath;
    std::string local;
  };
  // Doubled and trailing slashes vanish and ".." is resolved, so "/backup//x/../y" becomes
  // "/backup/y". An empty path and "." both give a relative result, while "/" keeps a single
  // leading slash.
  const Case cases[] = {
      {"/backup", "/backup/mnt/projects-pvc/team-a"},
      {"/backup/", "/backup/mnt/projects-pvc/team-a"},
      {"/backup//x/../y", "/backup/y/mnt/projects-pvc/team-a"},
      {"relative", "relative/mnt/projects-pvc/team-a"},
      {".", "mnt/projects-pvc/team-a"},
      {"", "mnt/projects-pvc/team-a"},
      {"/", "/mnt/projects-pvc/team-a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(localDirectory(c.backupPath, "projects-pvc", "team-a"), c.local) << c.backupPath;
  EXPECT_EQ(mountPath("vrk", "dravix-common", "vrk-backup"), "mnt/vrk/dravix-common/vrk-backup");
  EXPECT_EQ(podDirectory("projects-pvc", "team-a"), "mnt/projects-pvc/team-a");
  // The staging and previous names are dotted siblings of the directory, in the same parent, so
  // they cannot be taken for the namespace's own folder.
  EXPECT_EQ(stagingDirectory("/backup/mnt/projects-pvc/team-a"), "/backup/mnt/projects-pvc/.team-a.staging");
  EXPECT_EQ(previousDirectory("mnt/vrk/dravix-common"), "mnt/vrk/.dravix-common.previous");
}

}  // namespace
}  // namespace vrk::volume
