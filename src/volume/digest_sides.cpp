/*
 * Turns the output of digest commands into a ListingSummary per side, optionally copying the
 * digests into a record file, and compares two such summaries. Reading goes through listDigests,
 * which feeds a DigestReader from a command already held or from a fresh run. HeldDigests starts
 * its commands in the constructor, and read then releases them one by one and adds up their
 * summaries. When an output starts again, the summary and the record both go back to where that
 * command began.
 */
#include "volume/digest_sides.h"

#include <fmt/format.h>

namespace vrk::volume {
namespace {

// A record's writes, gathered: one write per digest would cost more than
// the reading. What one writer wrote can be dropped (its output started
// again) without what came before it.
class RecordWriter {
 public:
  // The size at construction marks where this writer's part begins. If an earlier command left
  // 1000 bytes, restart cuts back to 1000 and keeps them, provided the earlier writer was flushed
  // before this one was made.
  explicit RecordWriter(PrivateFile* file) : file_(file), begin_(file ? file->size() : 0) {}

  Status add(const FileDigest& digest) {
    if (!file_) return {};
    pending_.append(digestRecord(digest));
    return pending_.size() < (std::size_t{64} << 10) ? Status() : flush();
  }
  void restart() {
    pending_.clear();
    // restart cannot return an error, so a failed truncation is kept here and handed out by the
    // next flush.
    failed_ = file_ ? file_->truncate(begin_) : Status();
  }
  Status flush() {
    // A false failed_ means the record could not be cut back: nothing more is appended after the
    // stale digests.
    if (!file_ || !failed_) return failed_;
    Status written = file_->append(pending_);
    pending_.clear();
    return written;
  }

 private:
  PrivateFile* file_;
  std::uint64_t begin_;
  std::string pending_;
  Status failed_;
};

}  // namespace

Status listDigests(const DigestLister& lister, CommandRunner& runner, const DigestReader::Visit& visit,
                   HeldCommand* held, std::function<void()> onRestart) {
  if (lister.command.empty() && !held) return {};  // nothing to read
  DigestReader reader(visit, lister.rename, std::move(onRestart));
  const Status streamed = held ? held->release(reader) : runner.stream(lister.command, reader);
  if (!streamed) return streamed;
  return reader.finish();
}

Result<ListingSummary> summariseDigests(const DigestLister& lister, CommandRunner& runner, HeldCommand* held,
                                        const std::string& what, PrivateFile* record) {
  ListingSummary summary;
  RecordWriter writer(record);
  const auto add = [&](const FileDigest& file) -> Status {
    summary.add(file);
    return writer.add(file);
  };
  const auto restart = [&] {
    // Without this reset, digests of the abandoned output would be counted a second time.
    summary = ListingSummary();
    writer.restart();
  };
  Status listed = listDigests(lister, runner, add, held, restart);
  // Digests gathered since the last full 64 KiB are still pending here and would otherwise be
  // missing from the record.
  if (listed) listed = writer.flush();
  if (!listed) return fail("digests of " + what + ": " + listed.error().message());
  return summary;
}

DigestSource digestsOf(const std::vector<DigestLister>& listers, CommandRunner& runner) {
  // Holds references: listers and runner must outlive the returned source. Each call runs the
  // commands anew.
  return [&listers, &runner](const std::function<Status(const FileDigest&)>& visit) -> Status {
    for (const DigestLister& lister : listers) {
      if (auto listed = listDigests(lister, runner, visit); !listed) return listed;
    }
    return {};
  };
}

Result<ListingSummary> summariseSource(const DigestSource& source) {
  ListingSummary summary;
  if (auto read = source([&](const FileDigest& file) -> Status {
        summary.add(file);
        return {};
      });
      !read)
    return std::unexpected(read.error());
  return summary;
}

HeldDigests::HeldDigests(std::vector<DigestLister> listers, CommandRunner& runner)
    : listers_(std::move(listers)), runner_(runner) {
  // held_[i] belongs to listers_[i]; read relies on this pairing.
  for (const DigestLister& lister : listers_) held_.push_back(runner_.hold(lister.command));
}

void HeldDigests::log(const logger::Logger& logger) const {
  for (const DigestLister& lister : listers_)
    logger->Debugf("Execute command %s", pipelineLine({lister.command}));
}

void HeldDigests::endInput() {
  for (const auto& held : held_) held->endInput();
}

Result<ListingSummary> HeldDigests::read(const std::string& what, PrivateFile* record) {
  ListingSummary all;
  for (std::size_t i = 0; i < listers_.size(); ++i) {
    auto part = summariseDigests(listers_[i], runner_, held_[i].get(), what, record);
    if (!part) return part;
    // Bucket counts and sums simply add up, so how the files were shared out among commands does
    // not change the total.
    all.add(*part);
  }
  return all;
}

Status compareContent(const std::string& ns, const ListingSummary& source, const ListingSummary& destination,
                      const DigestSource& sourceDigests, const DigestSource& destinationDigests,
                      const logger::Logger& logger) {
  if (source == destination) {
    logger->Infof("Verified the content of %s in %s", describeContent(destination), ns);
    return {};
  }
  // The sources are read only from here on, so equal sides cost no second reading.
  auto difference = describeContentDifference(source, destination, sourceDigests, destinationDigests);
  if (!difference) return std::unexpected(difference.error());
  return fail(fmt::format("verification of the content of {} failed: {} (source {}; destination {})", ns,
                          *difference, describeContent(source), describeContent(destination)));
}

}  // namespace vrk::volume
