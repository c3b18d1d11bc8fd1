// Throughput of a 256 MiB tar stream through `kubectl exec` against kubesim,
// in both directions, beside the same tar pipes run locally; the ratios at
// the end are what the simulated exec path costs.
//
//   build/bench/sim_exec_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/kubesim_process.h"
#include "support/kubesim_runtime_support.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t streamBytes = 256u << 20;

// Fills the file with whole 1 MiB chunks, 256 of them for streamBytes. The generator state carries
// over from chunk to chunk, so the chunks differ, while the fixed seed gives both blobs the same
// bytes on every run.
void writeBlob(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  // The state must not start at zero: shifts and xors of zero stay zero, and the blob would be all
  // zero bytes.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < streamBytes; written += chunk.size()) {
    for (auto& byte : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// One server with a transfer pod, a claim holding the blob to download, and
// a local folder holding the blob to upload.
struct Setup {
  // The order of the members matters: sim and local are initialised from dir.path(), and dir is
  // destroyed last, after the server that was started with its files.
  TempDir dir;
  KubesimProcess sim = KubesimProcess::start(writeRuntimeScenario(dir.path()));
  fs::path local = dir.path() / "local";

  Setup() {
    createPod(sim, transferPod("team-a", "transfer", {"data-0", "data-1"}, false));
    waitForPhase(sim, "team-a", "transfer", "Running");
    writeBlob(sim.volume("team-a", "data-0") / "blob");
    writeBlob(local / "data-1" / "blob");
  }

  void run(const std::string& line) {
    const auto result = shell(sim, dir.path() / "home", line);
    if (result.exitCode != 0) throw std::runtime_error(line + ": " + result.err);
  }
};

// Built on first use. timePipe calls this ahead of its loop, so starting the server and writing
// the blobs never count as measured time.
Setup& setup() {
  static Setup instance;
  return instance;
}

// Outlives the single benchmarks so that printSummary can compare them. The keys must match the
// names listed there: "local " plus a direction is the baseline of that direction.
std::map<std::string, double> bestSeconds;

// Runs the line once untimed and then once per iteration, so with Iterations(3) it runs four times
// and three are timed. The time includes starting the shell and its commands.
void timePipe(benchmark::State& state, const std::string& name, const std::string& line) {
  Setup& s = setup();
  s.run(line);  // warm: kubectl's discovery cache, the page cache
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    s.run(line);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    // The contains test has to come first: operator[] would insert 0 for a new name, and no
    // measured time could be below that.
    if (!bestSeconds.contains(name) || seconds < bestSeconds[name]) bestSeconds[name] = seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * streamBytes));
}

void BM_ExecDownload(benchmark::State& state) {
  timePipe(state, "download",
           "kubectl exec -n team-a transfer -- tar cf - mnt/projects-pvc/team-a/data-0 | cat > /dev/null");
}

// The cat keeps tar writing to a pipe. GNU tar skips reading file contents when its archive is
// /dev/null itself, which would make the baseline far too fast.
void BM_LocalTarToPipe(benchmark::State& state) {
  timePipe(state, "local download",
           "tar cf - -C " + setup().sim.volume("team-a", "").string() + " data-0 | cat > /dev/null");
}

// The -i passes the local archive to the remote tar's standard input. The archive's top folder is
// data-1, the name of the pod's second claim, so the blob is unpacked under that name.
void BM_ExecUpload(benchmark::State& state) {
  timePipe(state, "upload",
           "tar cf - -C " + setup().local.string() +
               " data-1 | kubectl exec -i -n team-a transfer -- tar xf - -C mnt/projects-pvc/team-a");
}

// The target folder is made first because tar -C does not create it. Later runs extract over the
// same files.
void BM_LocalTarPipe(benchmark::State& state) {
  const fs::path target = setup().dir.path() / "extracted";
  fs::create_directories(target);
  timePipe(state, "local upload",
           "tar cf - -C " + setup().local.string() + " data-1 | tar xf - -C " + target.string());
}

BENCHMARK(BM_ExecDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalTarToPipe)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalTarPipe)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Counts in units of 10^6 bytes: 256 MiB is 268.4 MB, so a best time of 2 s gives 134.2 MB/s. The
// name must have been measured, since at() throws otherwise.
double megabytesPerSecond(const std::string& name) {
  return streamBytes / 1e6 / bestSeconds.at(name);
}

// Names without a time are skipped, as happens when a filter leaves benchmarks out, and a ratio
// needs both of its times. For example, 3.0 s against 1.5 s locally prints 2.00x.
void printSummary() {
  std::printf("\nbest of 3, %zu MiB tar stream:\n", streamBytes >> 20);
  for (const char* name : {"download", "local download", "upload", "local upload"}) {
    if (bestSeconds.contains(name)) std::printf("  %-15s %8.1f MB/s\n", name, megabytesPerSecond(name));
  }
  for (const char* direction : {"download", "upload"}) {
    const std::string local = std::string("local ") + direction;
    if (bestSeconds.contains(direction) && bestSeconds.contains(local)) {
      std::printf("  %s through kubectl exec takes %.2fx the local pipe's time\n", direction,
                  bestSeconds.at(direction) / bestSeconds.at(local));
    }
  }
}

}  // namespace
}  // namespace vrk::test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vrk::test::printSummary();
  return 0;
}
