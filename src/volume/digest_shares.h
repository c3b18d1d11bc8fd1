// The regular files below a copy's roots cut into shares of about the same
// work, for digest commands that run side by side: cksum of many small
// files spends its time opening them one after the other, on one core.
//
// A share is a list of the roots' own entries (a file or folder right
// below a root, with everything below it), so every file is in exactly one
// share and each command stays `find PATHS... -type f -exec cksum -z {} +`.
// The entries are weighed by a listing of the same trees taken just before.
// A tree the listing does not describe (more entries right below the roots
// than are kept, a name that cannot be an argument where the commands run)
// is not cut: its one share is the roots themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "volume/tree_listing.h"

namespace vrk::volume {

// How many digest commands a side runs at once at most.
inline constexpr std::size_t digestShareCount = 4;

// Where the commands run, which decides what a name may hold: on the host
// any name is an argument; a command in the pod passes through the API's
// exec request, whose arguments must be printable ASCII and short.
enum class ShareNames { any, printable };

// The least work worth cutting, in bytes read (see digest_shares.cpp): a
// command more costs a process, in the pod a kubectl exec, which for a few
// thousand small files takes longer than reading them.
inline constexpr std::uint64_t digestShareWork = std::uint64_t{1} << 30;

class DigestShares {
 public:
  DigestShares(std::vector<std::string> roots, ShareNames names, std::uint64_t leastWork = digestShareWork);

  // One more root, before any entry below it.
  void addRoot(std::string root);

  // An entry of the listing of the roots, named as the roots are; entries
  // outside them are not counted.
  void add(const TreeEntry& entry);

  // The shares (at most count, none empty), each a sorted list of paths
  // named as the roots; the roots themselves, as one share, when the tree
  // is not cut or holds less than leastWork; none without roots.
  std::vector<std::vector<std::string>> cut(std::size_t count = digestShareCount) const;

 private:
  // The most entries right below the roots that are kept, and the most
  // bytes their paths may take in all.
  static constexpr std::size_t keptEntries = 10000;
  static constexpr std::size_t pathBytes = 1 << 20;
  static constexpr std::size_t printablePathBytes = 32 << 10;

  bool fits(std::string_view name) const;
  void cutNothing();

  std::vector<std::string> roots_;
  ShareNames names_;
  std::uint64_t leastWork_;
  std::map<std::string, std::uint64_t, std::less<>> weights_;  // by path
  std::size_t bytes_ = 0;
  bool whole_ = false;  // the tree is not cut
  std::size_t lastRoot_ = 0;
};

}  // namespace vrk::volume
