#include "volume/copy_verification.h"

#include <fmt/format.h>

#include "volume/exec_command.h"

namespace vrk::volume {
namespace {

Result<TreeListing> listPod(const CopiedTrees& trees, const Argv& command, HeldCommand& held,
                            const logger::Logger& logger) {
  logger->Debugf("Execute command %s", pipelineLine({command}));
  auto output = held.release();
  if (!output) return std::unexpected(output.error());
  auto listing = parseFindListing(*output);
  if (!listing)
    return fail("listing of " + trees.ns + " in pod " + trees.pod + ": " + listing.error().message());
  return listing;
}

}  // namespace

Status compareListings(const std::string& ns, const TreeListing& source, const TreeListing& destination) {
  const auto difference = firstDifference(source, destination);
  if (!difference) return {};
  return fail(fmt::format("verification of {} failed: {} (source {}; destination {})", ns, *difference,
                          describeListing(source), describeListing(destination)));
}

Status copyVerified(const Pipeline& copy, const CopiedTrees& trees, CopyDirection direction,
                    const CopyHost& host, CommandRunner& runner, const logger::Logger& logger) {
  // kubectl takes longer to start and reach the container than find takes
  // to list a claim of thousands of files: the listing starts with the copy
  // and waits for its end.
  const Argv listing = podListingCommand(host, trees.ns, trees.pod, trees.roots);
  const auto held = runner.hold(listing);
  if (auto copied = execCommand(copy, logger, runner); !copied) return copied;
  auto inPod = listPod(trees, listing, *held, logger);
  if (!inPod) return std::unexpected(inPod.error());
  auto onHost = listLocalTree(trees.localBase, trees.roots);
  if (!onHost) return std::unexpected(onHost.error());
  const bool toHost = direction == CopyDirection::toHost;
  const TreeListing& source = toHost ? *inPod : *onHost;
  const TreeListing& destination = toHost ? *onHost : *inPod;
  if (auto same = compareListings(trees.ns, source, destination); !same) return same;
  logger->Infof("Verified %s in %s", describeListing(destination), trees.ns);
  return {};
}

}  // namespace vrk::volume
