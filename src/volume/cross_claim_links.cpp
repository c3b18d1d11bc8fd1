/*
 * Runs one find over the restored claims' copies on the host and streams its output into a sink
 * that keeps, for each device and inode, the first path seen. A later path with the same pair must
 * lie in the same claim's copy, otherwise the sink returns an error naming both paths. The sink's
 * folder must be the absolute one given to find, since claims are told apart by cutting that
 * prefix off.
 */
#include "volume/cross_claim_links.h"

#include <charconv>
#include <map>
#include <utility>

#include "util/quote.h"
#include "volume/volume_paths.h"

namespace vrk::volume {
namespace {

// Reads "DEVICE INODE PATH\0" records as they come and fails at the first
// file found in two claims' copies.
class LinkFinder final : public host::OutputSink {
 public:
  LinkFinder(std::string ns, std::string folder) : ns_(std::move(ns)), folder_(std::move(folder)) {}

  Status write(std::string_view chunk) override {
    for (std::size_t end; (end = chunk.find('\0')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      // A chunk may end inside a record: "8 1" followed by "2 /b/c1/x\0" is taken as "8 12
      // /b/c1/x".
      partial_.append(chunk.substr(0, end));
      auto taken = take(partial_);
      partial_.clear();
      if (!taken) return taken;
    }
    partial_.append(chunk);
    return {};
  }

  // A half-read record left here would be glued to the first one of the new run.
  void restart() override {
    partial_.clear();
    seen_.clear();
  }

 private:
  Status take(std::string_view record) {
    const auto device = number(record);
    const auto inode = number(record);
    if (!device || !inode) return fail("cannot read the listing of hard links: " + quote(record));
    const std::string path(record);
    // Inode numbers are unique only within a device, so both form the key.
    const auto [seen, first] = seen_.try_emplace({*device, *inode}, path);
    if (first || claimOf(seen->second) == claimOf(path)) return {};
    return fail("cannot restore " + ns_ + ": " + quote(seen->second) + " and " + quote(path) +
                " are hard links to one file in the copies of two PVCs, which cannot share a file; make them "
                "separate files in the copy before restoring it");
  }

  // The number that begins record, and the blank after it, taken off.
  static std::optional<unsigned long long> number(std::string_view& record) {
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(record.data(), record.data() + record.size(), value);
    if (error != std::errc() || end == record.data() + record.size() || *end != ' ') return std::nullopt;
    record.remove_prefix(static_cast<std::size_t>(end - record.data()) + 1);
    return value;
  }

  // The claim's copy of a path the listing printed: its first element below
  // the folder.
  std::string_view claimOf(std::string_view path) const {
    // With folder "/b", "/b/c1/x" loses three characters and gives "c1".
    path.remove_prefix(std::min(path.size(), folder_.size() + 1));
    return path.substr(0, path.find('/'));
  }

  std::string ns_;
  std::string folder_;
  std::string partial_;
  std::map<std::pair<unsigned long long, unsigned long long>, std::string> seen_;
};

}  // namespace

Status refuseLinksAcrossClaims(const std::string& ns, const LocalCopy& local, const CopyHost& host,
                               CommandRunner& runner, const logger::Logger& logger) {
  if (local.restored.size() < 2) return {};
  const std::string folder = absolutePath(local.folder);
  Argv find = {"find"};
  for (const std::string& root : local.restored)
    find.push_back(joinPath({folder, claimOf(root, local.podDir)}));
  // The path comes last, so blanks in it need no escaping; find itself turns the \0 into the NUL,
  // which an argument cannot hold.
  find.insert(find.end(), {"-type", "f", "-links", "+1", "-printf", "%D %i %p\\0"});
  const Argv command = hostCommand(host, std::move(find));
  logger->Debugf("Execute command %s", pipelineLine({command}));
  LinkFinder finder(ns, folder);
  return runner.stream(command, finder);
}

}  // namespace vrk::volume
