// kubesim's start-up time (fresh and reused state directory, on the sample
// platform) and the cost of one API request over a new TLS connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "support/kubesim_process.h"

namespace {

using vrk::test::KubesimProcess;
using vrk::test::samplePlatform;
using Clock = std::chrono::steady_clock;

// Each iteration starts a server on fresh state. The clock is read again as soon as start returns,
// and the server is destroyed at the end of the iteration's scope, so shutting it down is not part
// of the reported time.
void startupFresh(benchmark::State& state) {
  for (auto _ : state) {
    auto begin = Clock::now();
    KubesimProcess sim = KubesimProcess::start(samplePlatform());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(startupFresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The server started before the loop gives the first iteration something to restart. Each pass
// stops the running one before the clock starts, then moves it into restart, and the optional
// takes the result for the next pass.
void startupReusedStateDir(benchmark::State& state) {
  std::optional<KubesimProcess> sim = KubesimProcess::start(samplePlatform());
  for (auto _ : state) {
    sim->stop();
    auto begin = Clock::now();
    sim = KubesimProcess::restart(std::move(*sim), samplePlatform());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(startupReusedStateDir)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void listPodsOfAllNamespaces(benchmark::State& state) {
  KubesimProcess sim = KubesimProcess::start(samplePlatform());
  for (auto _ : state) {
    auto answer = sim.request("GET", "/api/v1/pods");
    if (answer.status != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(answer.body);
  }
}
BENCHMARK(listPodsOfAllNamespaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
