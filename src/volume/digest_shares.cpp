#include "volume/digest_shares.h"

#include <algorithm>
#include <utility>

namespace vrk::volume {
namespace {

// What a file costs to digest, in bytes read: opening it costs about as
// much as reading 64 KiB, a folder's entries a little.
constexpr std::uint64_t fileCost = 64 << 10;
constexpr std::uint64_t folderCost = 4 << 10;

std::uint64_t weight(const TreeEntry& entry) {
  if (entry.type == 'f') return fileCost + entry.size;
  return entry.type == 'd' ? folderCost : 0;
}

// The entry right below root that path is in (path itself or a parent of
// it), empty when path is not below root.
std::string_view topOf(std::string_view path, std::string_view root) {
  if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') return {};
  const std::size_t end = path.find('/', root.size() + 1);
  return path.substr(0, end);
}

}  // namespace

DigestShares::DigestShares(std::vector<std::string> roots, ShareNames names, std::uint64_t leastWork)
    : roots_(std::move(roots)), names_(names), leastWork_(leastWork) {}

void DigestShares::addRoot(std::string root) {
  roots_.push_back(std::move(root));
}

bool DigestShares::fits(std::string_view name) const {
  if (names_ == ShareNames::any) return bytes_ + name.size() <= pathBytes;
  const bool printable = std::ranges::all_of(name, [](char c) { return c >= 0x20 && c <= 0x7e; });
  return printable && bytes_ + name.size() <= printablePathBytes;
}

void DigestShares::add(const TreeEntry& entry) {
  if (whole_ || roots_.empty()) return;
  // Entries come root by root: the last root found mostly serves.
  std::string_view top = topOf(entry.path, roots_[lastRoot_]);
  for (std::size_t i = 0; top.empty() && i < roots_.size(); ++i) {
    top = topOf(entry.path, roots_[i]);
    if (!top.empty()) lastRoot_ = i;
  }
  if (top.empty()) return;
  auto found = weights_.find(top);
  if (found != weights_.end()) {
    found->second += weight(entry);
  } else if (top.size() == entry.path.size()) {
    // Only files and folders hold files to digest: a socket, which tar
    // leaves behind, is in no share.
    if (entry.type != 'f' && entry.type != 'd') return;
    if (weights_.size() == keptEntries || !fits(top)) return cutNothing();
    bytes_ += top.size();
    weights_.emplace(std::string(top), weight(entry));
  } else {
    cutNothing();  // below an entry that was not listed
  }
}

void DigestShares::cutNothing() {
  whole_ = true;
  weights_.clear();
}

std::vector<std::vector<std::string>> DigestShares::cut(std::size_t count) const {
  if (roots_.empty()) return {};
  if (whole_ || weights_.empty() || count <= 1) return {roots_};
  // The heaviest first, each to the lightest share so far.
  std::vector<std::pair<std::uint64_t, std::string_view>> entries;
  std::uint64_t work = 0;
  for (const auto& [path, weight] : weights_) {
    entries.emplace_back(weight, path);
    work += weight;
  }
  if (work < leastWork_) return {roots_};
  std::ranges::stable_sort(entries, std::greater<>{}, &std::pair<std::uint64_t, std::string_view>::first);
  std::vector<std::vector<std::string>> shares(std::min(count, entries.size()));
  std::vector<std::uint64_t> loads(shares.size(), 0);
  for (const auto& [weight, path] : entries) {
    const auto lightest = std::ranges::min_element(loads) - loads.begin();
    loads[lightest] += weight;
    shares[lightest].emplace_back(path);
  }
  for (auto& share : shares) std::ranges::sort(share);
  return shares;
}

}  // namespace vrk::volume
