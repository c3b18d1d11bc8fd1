// Cost of the cluster operations against kubesim: requests made and CPU
// time per wait and per listing, and the throughput of the pod log relay
// beside `kubectl logs -f` on the same server.
//
//   build/bench/k8s_ops_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "support/kubesim_process.h"
#include "support/sim_client.h"

extern char** environ;

namespace vrk::k8s {
namespace {

using test::KubesimProcess;

constexpr std::int64_t patient = 120;
constexpr std::size_t logBytes = 100'000'000;

// One server for the whole run, with a 100 MB log already written.
struct Bench {
  KubesimProcess sim = KubesimProcess::start(test::testScenario("cluster_operations.yaml"));
  Client client = test::simClient(sim.kubeconfig());

  Bench() {
    nlohmann::json pod = {{"apiVersion", "v1"},
                          {"kind", "Pod"},
                          {"metadata", {{"name", "big-log"}}},
                          {"spec",
                           {{"restartPolicy", "Never"},
                            {"containers",
                             {{{"name", "main"},
                               {"image", "busybox:latest"},
                               {"args",
                                {"sh", "-c",
                                 "yes '2024-03-28T11:58:05.123+0000\tINFO\tworker/dump.go:42\tdumped "
                                 "collection chunk' | head -c " +
                                     std::to_string(logBytes)}}}}}}}};
    auto created = client.BuiltInClient.Pods("logs").Create(client.Context, pod, {});
    if (!created) throw std::runtime_error(created.error().message());
    auto ended = client.WaitPodFinishedAndReturnState("logs", "big-log", patient, 1);
    if (!ended) throw std::runtime_error(ended.error().message());
    if (!client.WaitPodStartedOrTerminated("waits", "running", patient, 1))
      throw std::runtime_error("no pod");
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Reports the requests the server logged during the benchmark, per
// iteration.
class RequestCounter {
 public:
  explicit RequestCounter(benchmark::State& state) : state_(state), before_(bench().sim.requests().size()) {}
  ~RequestCounter() {
    const auto made = static_cast<double>(bench().sim.requests().size() - before_);
    state_.counters["requests"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::size_t before_;
};

// Ends the benchmark with the error; false when there is one.
template <class T>
bool ok(benchmark::State& state, const Result<T>& result) {
  if (result) return true;
  state.SkipWithError(result.error().message().c_str());
  return false;
}

void BM_WaitPodStartedOrTerminated(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    if (!ok(state, bench().client.WaitPodStartedOrTerminated("waits", "running", 10, 1))) break;
  }
}
BENCHMARK(BM_WaitPodStartedOrTerminated);

// A wait that runs out: tries probes without pause.
void BM_WaitPodFinishedExhausted(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    auto ended = bench().client.WaitPodFinishedAndReturnState("waits", "running", state.range(0), 0);
    benchmark::DoNotOptimize(ended);
  }
}
BENCHMARK(BM_WaitPodFinishedExhausted)->Arg(10);

void BM_WaitTerminatedPodByAppLabel(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    if (!ok(state, bench().client.WaitTerminatedPodByAppLabel("waits", "nobody", 10, 1))) break;
  }
}
BENCHMARK(BM_WaitTerminatedPodByAppLabel);

void BM_WaitPVCNotExists(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    if (!ok(state, bench().client.WaitPVCNotExists("waits", "missing", 10, 1))) break;
  }
}
BENCHMARK(BM_WaitPVCNotExists);

void BM_ListPods(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    auto pods = bench().client.ListPods("waits");
    if (!ok(state, pods)) break;
    benchmark::DoNotOptimize(pods);
  }
}
BENCHMARK(BM_ListPods);

void BM_ListAppsPVC(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    auto claims = bench().client.ListAppsPVC("claims");
    if (!ok(state, claims)) break;
    benchmark::DoNotOptimize(claims);
  }
}
BENCHMARK(BM_ListAppsPVC);

void BM_ListAllCompletedProject(benchmark::State& state) {
  RequestCounter counter(state);
  for (auto _ : state) {
    auto projects = bench().client.ListAllCompletedProject();
    if (!ok(state, projects)) break;
    benchmark::DoNotOptimize(projects);
  }
}
BENCHMARK(BM_ListAllCompletedProject);

// Seconds `kubectl logs -f` takes to copy the log to /dev/null.
double kubectlLogsSeconds() {
  const std::string kubeconfig = bench().sim.kubeconfig().string();
  std::vector<std::string> args = {"kubectl", "--kubeconfig", kubeconfig, "logs",
                                   "-f",      "-n",           "logs",     "big-log"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "kubectl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run kubectl");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("kubectl logs failed");
  return took.count();
}

// PrintPodLogs with standard output on /dev/null; the iteration time is
// the relay's own. kubectl's throughput on the same log is measured beside
// it and the ratio reported (above 1: the relay is faster).
void BM_PrintPodLogs100MB(benchmark::State& state) {
  const int devNull = ::open("/dev/null", O_WRONLY);
  double kubectlSeconds = 0;
  double relaySeconds = 0;
  for (auto _ : state) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    auto relayed = bench().client.PrintPodLogs("logs", "big-log");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    if (!ok(state, relayed)) break;
    state.SetIterationTime(took.count());
    relaySeconds += took.count();
    kubectlSeconds += kubectlLogsSeconds();
  }
  ::close(devNull);
  if (state.error_occurred()) return;
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(logBytes) * state.iterations());
  state.counters["kubectl_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(logBytes) * iterations / kubectlSeconds);
  state.counters["kubectl_seconds"] = kubectlSeconds / iterations;
  // Throughput of the relay divided by kubectl's.
  state.counters["relay_vs_kubectl"] = kubectlSeconds / relaySeconds;
}
BENCHMARK(BM_PrintPodLogs100MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrk::k8s

// As BENCHMARK_MAIN, but a server that cannot be set up is reported and
// stopped instead of being left behind by an uncaught exception.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "k8s_ops_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
