// Runs the built vrkctl binary and checks what an operator sees: the exact
// help screens, the single log line of a failure and the exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/kubesim_process.h"
#include "support/kubesim_suite.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vrk::cmd {
namespace {

using test::ChildStdout;
using test::ProgramResult;
using test::runProgram;

ProgramResult vrkctl(const std::vector<std::string>& args, ChildStdout stdoutMode = ChildStdout::captured) {
  return runProgram(VRKCTL_PATH, args, stdoutMode);
}

const std::string kRootHelp = R"(vrkctl controls the Dravix Backup/Restore tool.

Usage:
  vrkctl [command]

Available Commands:
  backup      Backup your Dravix data
  help        Help about any command
  restore     Restore your Dravix data

Flags:
  -h, --help   help for vrkctl

Use "vrkctl [command] --help" for more information about a command.
)";

const std::string kBackupHelp = R"(Backup the Dravix installation using the current Kubernetes configuration.
The dump contains data of MongoDB, project Minio, and some Kubernetes resources.

To access to the Kubernetes cluster, the tool checks if it run directly in a Kubernetes pod.
If it not the case, the tool try to read the config file with the KUBECONFIG environment variable.

Example: vrkctl backup --backup-path /tmp

Usage:
  vrkctl backup [flags]

Flags:
  -b, --backup-path string         'local' Backup path for PVCs backup. Default to '/sharedfolder/pvc' (default "/sharedfolder/pvc")
  -n, --common-namespace string    Dravix common namespace to backup. Default to 'dravix-common' (default "dravix-common")
  -d, --debug                      Enable the debug log level. Default to false
  -h, --help                       help for backup
  -p, --project-namespace string   Project namespace to backup PVCs
  -s, --volume-size uint16         The volume size to store backup in Go (default 1)
)";

const std::string kRestoreHelp =
    R"(Restore the Dravix dump to the Dravix installation using the current Kubernetes configuration.
The restore process will erase all existing Dravix data. Check well your current Kubernetes configuration before run the restore.

To access to the Kubernetes cluster, the tool checks if it run directly in a Kubernetes pod.
If it not the case, the tool try to read the config file with the KUBECONFIG environment variable.

Example: vrkctl restore --backup-path /tmp

Usage:
  vrkctl restore [flags]

Flags:
  -b, --backup-path string         'local' Backup path for PVCs backup. Default to '/sharedfolder/pvc' (default "/sharedfolder/pvc")
  -n, --common-namespace string    Dravix common namespace to backup. Default to 'dravix-common' (default "dravix-common")
  -d, --debug                      Enable the debug log level. Default to false
  -h, --help                       help for restore
  -p, --project-namespace string   Project namespace to backup PVCs
  -s, --volume-size uint16         The volume size to store backup in Go (default 1)
)";

TEST(Vrkctl, HelpScreensGoToStandardOutputWithStatus0) {
  struct Case {
    std::vector<std::string> args;
    const std::string& screen;
  };
  const Case cases[] = {
      {{}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"backup", "--help"}, kBackupHelp},
      {{"backup", "-h"}, kBackupHelp},
      {{"help", "backup"}, kBackupHelp},
      {{"restore", "--help"}, kRestoreHelp},
      {{"restore", "-h"}, kRestoreHelp},
      {{"help", "restore"}, kRestoreHelp},
  };
  for (const Case& c : cases) {
    const ProgramResult result = vrkctl(c.args);
    const std::string line = c.args.empty() ? "vrkctl" : "vrkctl " + c.args[0];
    EXPECT_EQ(result.exitStatus, 0) << line;
    EXPECT_EQ(result.out, c.screen) << line;
    EXPECT_EQ(result.err, "") << line;
  }
}

struct LogLine {
  std::string time;
  std::string level;
  std::string caller;
  std::string message;
};

// Splits the whole output into the fields of one log entry; the message
// keeps any line breaks, the entry's own final line feed is dropped.
LogLine parseSingleEntry(const std::string& out) {
  LogLine line;
  std::size_t at = 0;
  for (std::string* field : {&line.time, &line.level, &line.caller}) {
    const auto tab = out.find('\t', at);
    if (tab == std::string::npos) return {};
    *field = out.substr(at, tab - at);
    at = tab + 1;
  }
  if (!out.ends_with('\n')) return {};
  line.message = out.substr(at, out.size() - 1 - at);
  return line;
}

TEST(Vrkctl, AFailureIsOneInfoLogLineWithTheErrorTextAndStatus1) {
  const std::string suggestion = "\n\nDid you mean this?\n\tbackup\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"bakup"}, "unknown command \"bakup\" for \"vrkctl\"" + suggestion},
      {{"backup", "-s", "65536"},
       "invalid argument \"65536\" for \"-s, --volume-size\" flag: strconv.ParseUint: parsing \"65536\": "
       "value "
       "out of range"},
      {{"restore", "-p"}, "flag needs an argument: 'p' in -p"},
      // The error text is the whole message: its % is not a format verb.
      {{"backup", "--50%s%d"}, "unknown flag: --50%s%d"},
      {{"backup", "-s", "5; touch pwned"},
       "invalid argument \"5; touch pwned\" for \"-s, --volume-size\" flag: strconv.ParseUint: parsing "
       "\"5; touch pwned\": invalid syntax"},
      // Close to the kernel's limit on one argument.
      {{"restore", "--" + std::string(100000, 'x')}, "unknown flag: --" + std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    const ProgramResult result = vrkctl(c.args);
    const std::string command = "vrkctl " + c.args[0];
    EXPECT_EQ(result.exitStatus, 1) << command;
    EXPECT_EQ(result.err, "") << command;
    const LogLine line = parseSingleEntry(result.out);
    EXPECT_TRUE(
        std::regex_match(line.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))")))
        << command << ": " << result.out;
    // With -d the run's logger level drops to debug, but the line comes
    // from the start-up logger and stays at info.
    EXPECT_EQ(line.level, "INFO") << command;
    EXPECT_TRUE(std::regex_match(line.caller, std::regex(R"([^/\t]+/[^/\t]+\.cpp:[0-9]+)"))) << line.caller;
    EXPECT_EQ(line.message, c.message) << command;
  }
}

// Splits standard output into its log lines' messages.
// A line is "time<TAB>LEVEL<TAB>caller<TAB>message"; the lines of a stack
// trace have fewer fields. (No std::regex: it recurses per character and
// overflows the stack on a line of 100 kB.)
std::vector<std::string> messages(const std::string& out) {
  std::vector<std::string> result;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto levelStart = line.find('\t');
    const auto callerStart = line.find('\t', levelStart + 1);
    const auto messageStart = line.find('\t', callerStart + 1);
    if (levelStart == 0 || messageStart == std::string::npos || callerStart == levelStart + 1) continue;
    const std::string_view level(line.data() + levelStart + 1, callerStart - levelStart - 1);
    if (!std::ranges::all_of(level, [](char c) { return c >= 'A' && c <= 'Z'; })) continue;
    if (messageStart == callerStart + 1) continue;
    result.push_back(line.substr(messageStart + 1));
  }
  return result;
}

using test::EnvGuard;

TEST(Vrkctl, RunsConnectToTheClusterBeforeTheirPhases) {
  const test::TempDir dir;
  const auto kubeconfig = dir / "config";
  std::ofstream(kubeconfig) << R"(apiVersion: v1
kind: Config
clusters: [{name: c, cluster: {server: "https://127.0.0.1:1"}}]
users: [{name: u, user: {token: abc}}]
contexts: [{name: x, context: {cluster: c, user: u}}]
current-context: x
)";
  EnvGuard config("KUBECONFIG", kubeconfig);
  // A full run lists the projects first, a one-project run asks what its
  // account may do.
  const std::string projects =
      "Get "
      "\"https://127.0.0.1:1/apis/project.dravix.io/v1alpha1/projects?labelSelector=dravix.io%2Fcontroller%3D"
      "completed\": dial tcp 127.0.0.1:1: connect: connection refused";
  const std::string noCopy = dir / "none/mnt/vrk/dravix-common/vrk-backup";
  const std::string longPath = "/" + std::string(100000, 'y');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> phase;  // what follows the connection's lines
  };
  const Case cases[] = {
      // The first request of the run finds no server.
      {{"backup", "-b", dir / "backup"}, {projects}},
      {{"backup", "-d", "-s", "0", "-b", dir / "debug", "extra", "words"},
       {"Execute command mkdir -p -m 0700 -- " + dir / "debug",
        "Execute command touch -- " + dir / "debug/.vrkctl.lock", projects}},
      // A restore without a copy, or with one it cannot read, stops before
      // its first request.
      {{"restore", "--project-namespace=", "-b", dir / "none"},
       {"The backup path " + dir / "none" +
            " holds no manifest (a copy made by hand, or by an earlier version of the tool): its copies are "
            "restored as they are",
        "cannot restore dravix-common: the backup path holds no copy of PVC vrk-backup (" + noCopy +
            " is not a directory)"}},
      // Values no shell ever sees: nothing of them is run.
      {{"backup", "-b", dir / "a dir/'$(touch pwned)'\"`touch pwned`\";touch pwned", "-p",
        "a b|touch pwned&"},
       {"Post \"https://127.0.0.1:1/apis/authorization.k8s.io/v1/selfsubjectaccessreviews\": "
        "dial tcp 127.0.0.1:1: connect: connection refused"}},
      {{"restore", "-b", longPath, "-n", "ns\"'\\$HOME"},
       {"cannot use the backup path " + longPath + ": file name too long"}},
  };
  for (const Case& c : cases) {
    const ProgramResult result = vrkctl(c.args);
    EXPECT_EQ(result.exitStatus, 1) << c.args[0];
    std::vector<std::string> expected = {"Generate k8s config", "KUBECONFIG env var will be used",
                                         "Generate k8s config from path " + kubeconfig};
    expected.insert(expected.end(), c.phase.begin(), c.phase.end());
    EXPECT_EQ(messages(result.out), expected) << result.out;
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(Vrkctl, WithoutKubeconfigOutsideAPodTheRunFailsWithTheInClusterError) {
  const test::TempDir home;
  EnvGuard config("KUBECONFIG", "");
  EnvGuard homeVar("HOME", home.path().string());
  EnvGuard host("KUBERNETES_SERVICE_HOST", std::nullopt);
  const ProgramResult result = vrkctl({"restore"});
  EXPECT_EQ(result.exitStatus, 1);
  const std::vector<std::string> expected = {
      "Generate k8s config", "KUBECONFIG env var is empty. Try with config in home directory",
      "Generate k8s in cluster config",
      "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be "
      "defined"};
  EXPECT_EQ(messages(result.out), expected) << result.out;
}

// Runs of vrkctl against one simulated cluster, through its kubeconfig.
class VrkctlOnACluster : public test::KubesimSuite<test::samplePlatform> {
 protected:
  static ProgramResult run(const std::vector<std::string>& args,
                           ChildStdout stdoutMode = ChildStdout::captured) {
    EnvGuard config("KUBECONFIG", sim_->kubeconfig().string());
    // A backup path of the tests' own, not the default one of the host.
    static const test::TempDir backups;
    std::vector<std::string> withPath = args;
    if (!args.empty()) withPath.insert(withPath.end(), {"-b", backups.path().string()});
    return vrkctl(withPath, stdoutMode);
  }
};

// With the reader of standard output gone (`vrkctl | true`), a write fails
// instead of killing the process: help still ends with status 0, a run
// goes on to its own end, and each log line lost is reported on standard
// error. The runs name a namespace that is not a project: they end after
// a few requests, the same way each time, and change nothing.
TEST_F(VrkctlOnACluster, AStandardOutputWithoutReaderIsNoSignal) {
  const ProgramResult help = run({}, ChildStdout::readerGone);
  EXPECT_EQ(help.exitStatus, 0) << "141 is the end by SIGPIPE";
  EXPECT_EQ(help.err, "");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"backup", "-p", "monitoring"}, {"restore", "-d", "-p", "monitoring"}}) {
    const std::size_t logged = messages(run(args).out).size();
    const ProgramResult lost = run(args, ChildStdout::readerGone);
    EXPECT_EQ(lost.exitStatus, 1) << args[0];
    static const std::regex report(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} [+-]\d{4} \S* write error: write /dev/stdout: [Bb]roken pipe\n)");
    std::size_t reports = 0;
    for (std::sregex_iterator it(lost.err.begin(), lost.err.end(), report), end; it != end; ++it) ++reports;
    EXPECT_EQ(reports, logged) << lost.err;
    EXPECT_EQ(std::regex_replace(lost.err, report, ""), "") << "only write error reports";
  }
}

// A request for a namespaced resource without its namespace segment would
// reach every namespace (or a same-named object anywhere).
bool isClusterWide(const std::string& path) {
  static const std::regex clusterWide(
      R"(^/api/v1/(pods|persistentvolumeclaims|secrets)(/.*)?$|^/apis/[^/]+/[^/]+/(deployments|cronjobs)(/.*)?$)");
  return std::regex_match(path, clusterWide) || path.find("/namespaces//") != std::string::npos;
}

// An empty common namespace (a script's unset variable) or one that is not
// UTF-8 ends the run with status 1 and its error line, without an abort and
// without a request that spans the cluster.
TEST_F(VrkctlOnACluster, AnEmptyOrNonUtf8NamespaceEndsTheRunCleanly) {
  const std::vector<std::vector<std::string>> cases = {{"backup", "-n", ""},
                                                       {"backup", "-n", "\xff"},
                                                       {"restore", "--common-namespace="},
                                                       {"restore", "-n", "\xff"}};
  const std::size_t before = sim_->requests().size();
  for (const auto& args : cases) {
    const ProgramResult result = run(args);
    const std::string command = args[0] + " " + args.back();
    EXPECT_EQ(result.exitStatus, 1) << command;
    EXPECT_EQ(result.err, "") << command;
    const auto logged = messages(result.out);
    ASSERT_FALSE(logged.empty()) << command;
    EXPECT_TRUE(result.out.ends_with(logged.back() + "\n")) << "the error is the last line: " << result.out;
  }
  const auto requests = sim_->requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_FALSE(isClusterWide(requests[i].value("path", ""))) << requests[i].dump();
  }
}

TEST(Vrkctl, WithoutAStandardOutputStartUpFailsWithTheReasonOnStandardError) {
  const ProgramResult result = vrkctl({"backup"}, ChildStdout::closed);
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.exitStatus, 1) << "must not look like a logged failure";
  EXPECT_NE(result.err.find("stdout"), std::string::npos) << result.err;
  EXPECT_TRUE(result.err.ends_with('\n')) << result.err;
}

}  // namespace
}  // namespace vrk::cmd
