// Exec through the real kubectl against kubesim: the tar copy lines of the
// tool round-trip a tree exactly, exit codes and streams reach kubectl as
// from a real cluster, stdin ends where kubectl's ends, refusals never run a
// command, the injected stream cuts look to kubectl as they would, and a
// slow session keeps to its rate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/kubesim_process.h"
#include "support/kubesim_runtime_support.h"
#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ExecThroughKubectl : public KubesimSuite<writeRuntimeScenario> {
 protected:
  static void SetUpTestSuite() {
    KubesimSuite::SetUpTestSuite();
    createPod(*sim_, transferPod("team-a", "transfer", {"data-0", "data-1"}, false));
    waitForPhase(*sim_, "team-a", "transfer", "Running");
  }

  static CommandResult run(const std::string& line, const std::string& input = "",
                           std::map<std::string, std::string> environment = {}) {
    return shell(*sim_, KubesimSuite::scratch().path() / "home", line, input, std::move(environment));
  }
  static std::string exec(const std::string& command, bool interactive = false) {
    return std::string("kubectl exec ") + (interactive ? "-i " : "") + "-n team-a transfer -- " + command;
  }
  fs::path scratch(const std::string& name) {
    const fs::path path = KubesimSuite::scratch().path() / (name + std::to_string(counter_++));
    fs::create_directories(path);
    return path;
  }

  static inline int counter_ = 0;
};

void writeFile(const fs::path& path, const std::string& content, mode_t mode, uid_t uid, gid_t gid) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string pseudoRandom(std::size_t size) {
  std::string data(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& byte : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return data;
}

// A claim's content with what a copy must keep: owners, modes, hidden files,
// an empty folder, a symbolic link and a 20 MB file.
void fillTree(const fs::path& root) {
  writeFile(root / "uploads" / "report.pdf", pseudoRandom(3000), 0644, 1000, 1000);
  writeFile(root / "uploads" / "notes with spaces.txt", "meeting notes\n", 0640, 1000, 33);
  writeFile(root / ".env", "APP_MODE=production\n", 0600, 1000, 1000);
  writeFile(root / ".cache" / ".index", "{}\n", 0400, 0, 0);
  writeFile(root / "scripts" / "run.sh", "#!/bin/sh\necho running\n", 0755, 0, 1000);
  writeFile(root / "big.bin", pseudoRandom(20 * 1000 * 1000), 0644, 2000, 2000);
  fs::create_directories(root / "empty" / "folder");
  ASSERT_EQ(::chown((root / "empty").c_str(), 1234, 4321), 0);
  ASSERT_EQ(::chmod((root / "empty").c_str(), 0750), 0);
  fs::create_symlink("uploads/report.pdf", root / "current");
  ASSERT_EQ(::lchown((root / "current").c_str(), 1000, 1000), 0);
}

std::string fileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 1469598103934665603ull;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
  }
  return std::to_string(hash);
}

// Every entry under root with its type, owner, mode, mtime, size and content.
std::map<std::string, std::string> describeTree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::ostringstream line;
    line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid;
    if (S_ISLNK(info.st_mode)) {
      line << " -> " << fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      line << " " << info.st_size << " bytes, mtime " << info.st_mtime << ", " << fileDigest(entry.path());
    } else {
      line << " mtime " << info.st_mtime;
    }
    entries[fs::relative(entry.path(), root).string()] = line.str();
  }
  return entries;
}

TEST_F(ExecThroughKubectl, TarCopyLinesRoundTripATreeWithOwnersAndModes) {
  const fs::path local = scratch("restore");
  fillTree(local / "data-0");
  const auto original = describeTree(local / "data-0");

  // The restore line: the local folder's content into the claims' folder.
  const auto restore = run("tar cf - -C " + local.string() + " . | " +
                           exec("tar xf - --same-owner -C mnt/projects-pvc/team-a", true));
  ASSERT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(describeTree(sim_->volume("team-a", "data-0")), original) << "the claim does not hold the tree";

  // The backup line: the claim's mount path out, extracted locally.
  const fs::path backup = scratch("backup");
  const auto copy =
      run(exec("tar cf - mnt/projects-pvc/team-a/data-0") + " | tar xf - --same-owner -C " + backup.string());
  ASSERT_EQ(copy.exitCode, 0) << copy.err;
  EXPECT_EQ(describeTree(backup / "mnt" / "projects-pvc" / "team-a" / "data-0"), original);
}

TEST_F(ExecThroughKubectl, BackupStreamIsByteForByteWhatTarWritesInTheContainer) {
  fillTree(sim_->volume("team-a", "data-1") / "tree");
  const auto remote = run(exec("tar cf - mnt/projects-pvc/team-a/data-1"));
  ASSERT_EQ(remote.exitCode, 0) << remote.err;
  // The same archive made here from the claim's folder under the mount path's name.
  const auto local = run("tar cf - -C " + sim_->volume("team-a", "").string() +
                         " --transform 's,^,mnt/projects-pvc/team-a/,S' data-1");
  ASSERT_EQ(local.exitCode, 0) << local.err;
  EXPECT_GT(remote.out.size(), 20u * 1000 * 1000);
  EXPECT_TRUE(remote.out == local.out)
      << "archives differ: " << remote.out.size() << " vs " << local.out.size() << " bytes";
}

// Regression: frames written as two buffers (header, payload) made the TLS
// stream loop forever once the header was out, for payloads over 16 KiB;
// kubectl then gave up after a minute with nothing received.
TEST_F(ExecThroughKubectl, OutputInFramesLargerThanATlsRecordArrivesWhole) {
  const auto result = run(exec("head -c 5000000 /dev/zero"));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.size(), 5000000u);
}

TEST_F(ExecThroughKubectl, ExitCodeAndStreamsReachKubectl) {
  struct Case {
    std::string label;
    std::string command;
    int exitCode;
    std::string out;
    std::string errContains;
  };
  const std::vector<Case> cases = {
      {"success", "sh -c 'echo out; echo err >&2'", 0, "out\n", "err\n"},
      {"exit 3", "sh -c 'exit 3'", 3, "", "command terminated with exit code 3"},
      {"exit 255", "sh -c 'exit 255'", 255, "", "command terminated with exit code 255"},
      {"killed by a signal", "sh -c 'kill -9 $$'", 137, "", "command terminated with exit code 137"},
      // tar still writes the end of an (empty) archive.
      {"tar of a missing path", "tar cf - does-not-exist", 2, std::string(10240, '\0'), "does-not-exist"},
      {"working directory is the container root", "ls mnt/projects-pvc/team-a", 0, "data-0\ndata-1\n", ""},
  };
  for (const auto& c : cases) {
    const auto result = run(exec(c.command));
    EXPECT_EQ(result.exitCode, c.exitCode) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_NE(result.err.find(c.errContains), std::string::npos) << c.label << ": " << result.err;
  }
}

TEST_F(ExecThroughKubectl, StdinEndsWhereKubectlsEnds) {
  const auto echoed = run(exec("cat", true), "no newline at the end");
  EXPECT_EQ(echoed.exitCode, 0) << echoed.err;
  EXPECT_EQ(echoed.out, "no newline at the end");

  const auto empty = run(exec("cat", true), "");
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // A command that ends without reading what is still coming.
  const auto early = run(exec("sh -c 'exit 7'", true), std::string(50 * 1000 * 1000, 'x'));
  EXPECT_EQ(early.exitCode, 7) << early.err;

  const auto counted = run(exec("wc -c", true), std::string(3 * 1000 * 1000 + 17, 'y'));
  EXPECT_EQ(counted.out, "3000017\n") << counted.err;
}

TEST_F(ExecThroughKubectl, WritesThroughAMountLandInTheClaim) {
  const auto result =
      run(exec("sh -c 'mkdir -p mnt/projects-pvc/team-a/data-1/new && echo x > "
               "mnt/projects-pvc/team-a/data-1/new/file && echo y > outside-the-claim'"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::ifstream in(sim_->volume("team-a", "data-1") / "new" / "file");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x");
  EXPECT_FALSE(fs::exists(sim_->volume("team-a", "data-1").parent_path() / "outside-the-claim"));
}

TEST_F(ExecThroughKubectl, ExecIntoAContainerThatDoesNotRunIsRefusedWithoutRunningAnything) {
  json pod = transferPod("team-a", "no-image", {"data-1"}, false);
  pod["spec"]["containers"][0]["image"] = "not-declared:1.0";
  createPod(*sim_, pod);
  waitForPod(*sim_, "team-a", "no-image", [](const json& p) {
    return p["status"].contains("containerStatuses") &&
           p["status"]["containerStatuses"][0]["state"].contains("waiting");
  });
  const auto result = run("kubectl exec -n team-a no-image -- touch mnt/projects-pvc/team-a/data-1/ran");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find(
                "Internal error occurred: unable to upgrade connection: container not found (\"main\")"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(sim_->volume("team-a", "data-1") / "ran"));
}

// A kubectl that cannot upgrade to WebSocket falls back to SPDY, which kubesim
// refuses: the command must not have run on the first attempt either.
TEST_F(ExecThroughKubectl, SpdyIsRefusedAndTheCommandNeverRuns) {
  const auto result = run(exec("sh -c 'echo run >> mnt/projects-pvc/team-a/data-1/spdy-runs'"), "",
                          {{"KUBECTL_REMOTE_COMMAND_WEBSOCKETS", "false"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Error from server (BadRequest): kubesim serves exec over WebSocket only"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(sim_->volume("team-a", "data-1") / "spdy-runs"));
}

TEST_F(ExecThroughKubectl, CutStreamsLookToKubectlAsTheyWouldOverANetwork) {
  struct Case {
    std::string close;
    int exitCode;
  };
  // An abrupt cut fails kubectl; a clean close without a status passes as
  // success with the data cut short, which is what a copy must not trust.
  for (const auto& c : {Case{"abrupt", 1}, Case{"clean", 0}}) {
    sim_->injectFault(
        {{"kind", "execCut"}, {"pod", "transfer"}, {"afterBytes", 300000}, {"close", c.close}, {"times", 1}});
    const auto result = run(exec("head -c 1000000 /dev/zero"));
    EXPECT_EQ(result.exitCode, c.exitCode) << c.close << ": " << result.err;
    EXPECT_LE(result.out.size(), 300000u) << c.close;
    if (c.close == "clean") {
      EXPECT_EQ(result.out.size(), 300000u);
    }
  }
  // Uploads count too: the cut comes while kubectl still sends.
  sim_->injectFault({{"kind", "execCut"}, {"pod", "transfer"}, {"afterBytes", 100000}, {"times", 1}});
  const auto upload =
      run(exec("sh -c 'cat > mnt/projects-pvc/team-a/data-1/upload'", true), std::string(1000000, 'u'));
  EXPECT_EQ(upload.exitCode, 1) << upload.err;
  const auto after = run(exec("echo still serving"));
  EXPECT_EQ(after.out, "still serving\n") << "a spent fault must not apply again";
}

// A command that fails in the container: its message on stderr, its code
// as kubectl's; it never ran, and other programs are left alone.
TEST_F(ExecThroughKubectl, AnExecExitFaultFailsTheNamedProgramWithoutRunningIt) {
  sim_->injectFault({{"kind", "execExit"},
                     {"pod", "transfer"},
                     {"program", "sh"},
                     {"exitCode", 2},
                     {"message", "tar: Exiting with failure status due to previous errors"},
                     {"times", 1}});
  const auto other = run(exec("echo other"));
  EXPECT_EQ(other.out, "other\n");
  const auto failed = run(exec("sh -c 'echo ran > mnt/projects-pvc/team-a/data-1/ran'"));
  EXPECT_EQ(failed.exitCode, 2) << failed.err;
  EXPECT_NE(failed.err.find("tar: Exiting with failure status due to previous errors\n"), std::string::npos)
      << failed.err;
  EXPECT_FALSE(fs::exists(sim_->volume("team-a", "data-1") / "ran"));
}

template <typename Run>
double secondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each way, the named program's session takes at least its size over the
// rate and carries every byte: an upload into a claim, then its download.
// 2 MiB is more than the session's pipes hold, so the pace holds the
// process back while it runs and the rest of its output after it exits.
TEST_F(ExecThroughKubectl, AnExecSlowFaultPacesTheNamedProgramEachWay) {
  constexpr std::size_t size = 2 * 1024 * 1024;
  constexpr double rate = 1024 * 1024;
  const std::string data = pseudoRandom(size);
  const std::string file = "mnt/projects-pvc/team-a/data-1/paced";
  struct Case {
    std::string way;
    std::string program;
    std::string command;
    std::string input;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"stdin", "sh", "sh -c 'cat > " + file + "'", data, ""},
      {"stdout", "cat", "cat " + file, "", data},
  };
  for (const auto& c : cases) {
    sim_->injectFault({{"kind", "execSlow"},
                       {"pod", "transfer"},
                       {"program", c.program},
                       {"bytesPerSecond", static_cast<int>(rate)},
                       {"times", 1}});
    CommandResult result;
    const double took = secondsOf([&] { result = run(exec(c.command, !c.input.empty()), c.input); });
    EXPECT_EQ(result.exitCode, 0) << c.way << ": " << result.err;
    EXPECT_GE(took, 0.95 * size / rate) << c.way;
    EXPECT_EQ(result.out.size(), c.out.size()) << c.way;
    EXPECT_TRUE(result.out == c.out) << c.way;
    if (c.way == "stdin") {
      std::ifstream in(sim_->volume("team-a", "data-1") / "paced", std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == data) << "the upload differs";
    }
  }

  // A fault for head leaves cat at its speed (at 32 KiB/s the download would
  // take a minute), and is still there for the next head.
  constexpr int slowRate = 32 * 1024;
  sim_->injectFault({{"kind", "execSlow"},
                     {"pod", "transfer"},
                     {"program", "head"},
                     {"bytesPerSecond", slowRate},
                     {"times", 1}});
  CommandResult other;
  const double otherTook = secondsOf([&] { other = run(exec("cat " + file)); });
  EXPECT_TRUE(other.out == data);
  EXPECT_LT(otherTook, size / slowRate / 4.0);
  CommandResult head;
  const double headTook =
      secondsOf([&] { head = run(exec("head -c " + std::to_string(slowRate) + " /dev/zero")); });
  EXPECT_EQ(head.out, std::string(slowRate, '\0'));
  EXPECT_GE(headTook, 0.95);
}

// A paced session still ends as the other faults make it: cut cleanly at
// its byte, or failed with the fault's code and message.
TEST_F(ExecThroughKubectl, AnExecSlowFaultGoesWithTheOtherExecFaults) {
  constexpr int rate = 512 * 1024;
  sim_->injectFault({{"kind", "execSlow"},
                     {"pod", "transfer"},
                     {"program", "head"},
                     {"bytesPerSecond", rate},
                     {"times", 1}});
  sim_->injectFault({{"kind", "execCut"},
                     {"pod", "transfer"},
                     {"program", "head"},
                     {"afterBytes", rate},
                     {"close", "clean"},
                     {"times", 1}});
  CommandResult cut;
  const double took = secondsOf([&] { cut = run(exec("head -c 2097152 /dev/zero")); });
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_EQ(cut.out.size(), static_cast<std::size_t>(rate));
  EXPECT_GE(took, 0.95);

  // Nothing comes on stdout at 1 B/s; the message and the status do.
  sim_->injectFault(
      {{"kind", "execSlow"}, {"pod", "transfer"}, {"program", "tar"}, {"bytesPerSecond", 1}, {"times", 1}});
  sim_->injectFault({{"kind", "execExit"},
                     {"pod", "transfer"},
                     {"program", "tar"},
                     {"exitCode", 2},
                     {"message", "tar: Cannot open: No such file or directory"},
                     {"times", 1}});
  const auto failed = run(exec("tar cf - mnt/projects-pvc/team-a/data-1"));
  EXPECT_EQ(failed.exitCode, 2) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("tar: Cannot open: No such file or directory\n"), std::string::npos)
      << failed.err;
}

}  // namespace
}  // namespace vrk::test
