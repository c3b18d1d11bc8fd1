// Cost of a log entry: suppressed (below the logger's level) and written.
// Written entries go to /dev/null so the figure is the logger's own work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "logger/vrk_logger.h"

namespace {

using vrk::logger::Level;

void BM_SuppressedDebugWithArguments(benchmark::State& state) {
  vrk::logger::LogLevel = Level::info;
  auto log = *vrk::logger::New();
  const std::string name = "dravix-common-mongodb";
  for (auto _ : state) log->Debugf("pod %s of %s has %d containers, ratio %v", name, name, 42, 0.5);
}
BENCHMARK(BM_SuppressedDebugWithArguments);

void BM_WrittenInfoWithArguments(benchmark::State& state) {
  vrk::logger::LogLevel = Level::info;
  auto log = *vrk::logger::New();
  const std::string name = "dravix-common-mongodb";
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  for (auto _ : state) log->Infof("pod %s of %s has %d containers, ratio %v", name, name, 42, 0.5);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
}
BENCHMARK(BM_WrittenInfoWithArguments);

}  // namespace

BENCHMARK_MAIN();
