// One side of a copy's content check: the commands that print the digests
// of its files (content_digests.h), how their output is read into a
// summary, and the comparison of two sides' summaries.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/vrk_logger.h"
#include "util/error.h"
#include "volume/content_digests.h"
#include "volume/copy_commands.h"
#include "volume/listing_summary.h"
#include "volume/private_file.h"

namespace vrk::volume {

// A digest command, and how its names become the names both sides share.
struct DigestLister {
  Argv command;
  PathRename rename;
};

// Streams the command's digests into visit; held, the command was started
// before and is released.
Status listDigests(const DigestLister& lister, CommandRunner& runner, const DigestReader::Visit& visit,
                   HeldCommand* held = nullptr, std::function<void()> onRestart = {});

// The summary of the command's digests, those read written into record
// too when there is one (its output started again, what it wrote so far is
// dropped from the record). An error names what.
Result<ListingSummary> summariseDigests(const DigestLister& lister, CommandRunner& runner, HeldCommand* held,
                                        const std::string& what, PrivateFile* record = nullptr);

// The digests of the commands, run one after the other.
DigestSource digestsOf(const std::vector<DigestLister>& listers, CommandRunner& runner);

// The summary of the digests a source reads.
Result<ListingSummary> summariseSource(const DigestSource& source);

// A side's digest commands (the shares of its files, digest_shares.h),
// started together so that they read the files side by side, and read
// one after the other.
class HeldDigests {
 public:
  HeldDigests(std::vector<DigestLister> listers, CommandRunner& runner);

  // Ends the commands' input: those that start at its end run from now on.
  void endInput();

  // "Execute command ..." for each, with --debug.
  void log(const logger::Logger& logger) const;

  // The summary of every command's digests, written into record too as
  // summariseDigests does.
  Result<ListingSummary> read(const std::string& what, PrivateFile* record = nullptr);

  const std::vector<DigestLister>& listers() const { return listers_; }

 private:
  std::vector<DigestLister> listers_;
  CommandRunner& runner_;
  std::vector<std::unique_ptr<HeldCommand>> held_;
};

// Compares two sides' summaries of digests: "Verified the content of N
// files, X in NS" when they are equal, else an error naming the first file
// that differs (both sides read once more).
Status compareContent(const std::string& ns, const ListingSummary& source, const ListingSummary& destination,
                      const DigestSource& sourceDigests, const DigestSource& destinationDigests,
                      const logger::Logger& logger);

}  // namespace vrk::volume
