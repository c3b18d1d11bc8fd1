/*
 * Combines the two option records and one environment variable into the settings of a run; an
 * unusable interval falls back to the default without an error.
 */
#include "cmd/run_settings.h"

#include <charconv>

#include "util/process_env.h"

namespace vrk::cmd {

std::chrono::seconds progressInterval() {
  const std::string text = processEnv("VRKCTL_PROGRESS_INTERVAL");
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole text: "30s" parses as 30 but stops before the end, so it gives
  // 10, as do "", "0", "-5" and a number too large for long long.
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0)
    return std::chrono::seconds(10);
  return std::chrono::seconds(seconds);
}

run::RunSettings runSettings(const vrkOptions& options, const pvcOptions& pvc) {
  return {.volumeSizeInGo = options.volumeSizeInGo,
          .debugMode = options.debugMode,
          .commonNamespace = options.commonNamespace,
          .backupPath = pvc.backupPath,
          .project = pvc.project,
          .waits = {},
          .progressInterval = progressInterval()};
}

}  // namespace vrk::cmd
