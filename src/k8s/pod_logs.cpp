// Relaying a pod's log to standard output.
#include <unistd.h>

#include <cerrno>

#include "k8s/client.h"
#include "util/write_all.h"

namespace vrk::k8s {
namespace {

// One write per chunk, so the output reaches the terminal as it arrives; a
// short write is completed, a failed one ignored.
void writeToStandardOutput(std::string_view chunk) {
  [[maybe_unused]] const Status written = writeAll(STDOUT_FILENO, chunk);
}

}  // namespace

Status Client::PrintPodLogs(const std::string& ns, const std::string& name) const {
  char last = '\n';
  const Status relayed = printPodLogs(ns, name, [&](std::string_view chunk) {
    writeToStandardOutput(chunk);
    if (!chunk.empty()) last = chunk.back();
  });
  // The tool's own lines follow on the same output: a log cut short, or
  // one whose last line has no end, would have the next of them glued on.
  if (last != '\n') writeToStandardOutput("\n");
  return relayed;
}

Status Client::printPodLogs(const std::string& ns, const std::string& name, const LogOutput& output) const {
  auto pod = BuiltInClient.Pods(ns).Get(Context, name, {});
  if (!pod) return std::unexpected(pod.error());
  PodLogOptions follow;
  follow.follow = true;
  auto relay = [&](std::string_view chunk) {
    output(chunk);
    return true;
  };
  return BuiltInClient.Pods(pod->metadata.namespace_)
      .StreamLogs(Context, pod->metadata.name, follow, relay, podLogChunk);
}

}  // namespace vrk::k8s
