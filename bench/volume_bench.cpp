// Copy throughput of a 512 MiB claim through RunProjectPvcBackup and
// RunProjectPvcRestore against kubesim, beside the bare
// `kubectl exec ... tar cf - | tar xf -` pipes on the same server, and the
// tool's peak memory while it copies.
//
//   build/bench/volume_bench [MiB] [rounds]
//
// The whole operations include what a driver does besides copying: the
// namespace and claim look-ups, the transfer pod's start (polled once a
// second here) and, for the restore, the wipe; the copies alone are timed
// through the same pod. A driver's copy is verified (one listing on each
// side, the pod's started with the copy). The copies and the bare
// pipes take turns for the given number of rounds (3 by default), and the
// best time of each counts, so that a busy machine weighs on both alike.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/process_runner.h"
#include "support/connection_support.h"
#include "support/kubesim_process.h"
#include "support/sim_client.h"
#include "volume/pvc_backup.h"
#include "volume/pvc_restore.h"

namespace vrk::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char scenario[] = R"(
namespaces:
  - {name: bench, labels: {"${PlatformLabelPrefix}/type": project}}
claims:
  - {namespace: bench, name: data, storage: 2Gi}
images:
  - name: secoresearch/rsync:ubuntu
  - name: busybox:latest
)";

void writeBlob(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < bytes; written += chunk.size()) {
    for (auto& byte : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// Peak resident set of this process since the last reset, in KiB.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void check(const Status& status, const std::string& what) {
  if (!status) throw std::runtime_error(what + ": " + status.error().message());
}

void deleteTransferPod(const k8s::Client& client) {
  check(client.DeletePodIfExists("bench", "transfer"), "delete transfer");
  for (int i = 0; i < 600 && client.PodExists("bench", "transfer").value_or(true); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Measure {
  double seconds;
  long peak;
};

template <class F>
Measure measure(F&& copy) {
  resetPeak();
  const auto start = Clock::now();
  copy();
  return {seconds(Clock::now() - start), peakKiB()};
}

// The faster of two runs, with the higher peak.
Measure best(const Measure& a, const Measure& b) {
  return {std::min(a.seconds, b.seconds), std::max(a.peak, b.peak)};
}

int run(std::size_t mib, int rounds) {
  const std::size_t bytes = mib << 20;
  test::TempDir dir;
  test::ScenarioFile scenarioFile(scenario);
  auto sim = test::KubesimProcess::start(scenarioFile);
  ::setenv("HOME", dir.path().c_str(), 1);
  const auto client = test::simClient(sim.kubeconfig());
  const std::string kubeconfig = sim.kubeconfig().string();
  writeBlob(sim.volume("bench", "data") / "blob", bytes);

  auto& stats = stats::BackupRestoreCount();
  const auto backupPath = dir.path() / "backup";
  auto tools = volume::HostTools{host::NewProcessRunner(), volume::copyHostFor(client)};
  auto logger = logger::New();
  if (!logger) throw std::runtime_error(logger.error().message());
  auto record = [&] {
    return volume::transferPod{*logger,        client, "transfer", backupPath.string(),
                               "projects-pvc", 60,     1,          stats};
  };
  volume::PvcBackup backup(record(), tools);
  volume::PvcRestore restore(record(), tools);
  const std::string local = (backupPath / "mnt/projects-pvc/bench").string();

  // Every line the tools print goes to /dev/null; the figures to stderr.
  std::fflush(stdout);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);

  host::ProcessRunner runner;
  const fs::path bare = dir.path() / "bare";
  fs::create_directories(bare);
  const Measure toolBackup = measure([&] { check(backup.RunProjectPvcBackup("bench"), "backup"); });
  // The transfer pod of the backup still runs: the other copies use it.
  const auto bareBackupCopy = [&] {
    check(runner.run({{"kubectl", "--kubeconfig", kubeconfig, "exec", "-n", "bench", "transfer", "--", "tar",
                       "cf", "-", "mnt/projects-pvc/bench/data"},
                      {"tar", "xf", "-", "-C", bare.string()}}),
          "bare backup");
  };
  const auto bareRestoreCopy = [&] {
    check(runner.run({{"tar", "cf", "-", "-C", (bare / "mnt/projects-pvc/bench").string(), "."},
                      {"kubectl", "--kubeconfig", kubeconfig, "exec", "-i", "-n", "bench", "transfer", "--",
                       "tar", "xf", "-", "-C", "mnt/projects-pvc/bench"}}),
          "bare restore");
  };
  // The restore's copy alone: its local copy is listed once, before.
  auto localCopy = volume::listLocalCopy(local, "mnt/projects-pvc/bench", tools.host, *tools.runner, *logger);
  if (!localCopy) throw std::runtime_error(localCopy.error().message());
  Measure bareBackup{1e30, 0}, copyBackup{1e30, 0}, bareRestore{1e30, 0}, copyRestore{1e30, 0};
  for (int round = 0; round < rounds; ++round) {
    bareBackup = best(bareBackup, measure(bareBackupCopy));
    copyBackup =
        best(copyBackup, measure([&] {
               check(backup.backupCommand("bench", {"data"}, {"mnt/projects-pvc/bench/data"}), "backup copy");
             }));
    bareRestore = best(bareRestore, measure(bareRestoreCopy));
    copyRestore = best(copyRestore,
                       measure([&] { check(restore.restoreCommand("bench", *localCopy), "restore copy"); }));
  }
  deleteTransferPod(client);
  const Measure toolRestore =
      measure([&] { check(restore.RunProjectPvcRestore("bench", volume::MissingCopy::fail), "restore"); });
  deleteTransferPod(client);

  std::fflush(stdout);
  ::dup2(savedOut, STDOUT_FILENO);
  struct rusage children {};
  ::getrusage(RUSAGE_CHILDREN, &children);

  const double mb = static_cast<double>(bytes) / 1e6;
  auto line = [&](const char* what, const Measure& tool, const Measure& pipe) {
    std::fprintf(
        stderr,
        "%-34s %6.2f s %7.1f MB/s | bare pipe %6.2f s %7.1f MB/s | ratio %.2f | tool peak RSS %ld KiB\n",
        what, tool.seconds, mb / tool.seconds, pipe.seconds, mb / pipe.seconds, pipe.seconds / tool.seconds,
        tool.peak);
  };
  std::fprintf(stderr, "claim of %zu MiB (%.1f MB), kubesim, real kubectl and tar\n", mib, mb);
  line("RunProjectPvcBackup (whole)", toolBackup, bareBackup);
  line("backup copy, verified (staged, swapped)", copyBackup, bareBackup);
  line("RunProjectPvcRestore (whole)", toolRestore, bareRestore);
  line("restore copy, verified", copyRestore, bareRestore);
  std::fprintf(stderr, "best of %d rounds\n", rounds);
  std::fprintf(stderr, "largest child peak RSS (kubectl, tar) %ld KiB\n", children.ru_maxrss);
  return 0;
}

}  // namespace
}  // namespace vrk::bench

int main(int argc, char** argv) {
  try {
    return vrk::bench::run(argc > 1 ? std::stoul(argv[1]) : 512, argc > 2 ? std::stoi(argv[2]) : 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "volume_bench: %s\n", e.what());
    return 1;
  }
}
