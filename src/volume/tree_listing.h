// Metadata listings of copied trees, taken on both sides of a copy and
// compared entry by entry, so that a stream cut at a file boundary (which
// both tars and kubectl may report as a success) cannot go unnoticed.
//
// On the cluster side the listing comes from GNU find in the transfer
// container (findListingCommand); on the host side from the tool itself
// (listLocalTree). Both name entries by their path relative to the same
// folder, so the two listings of a good copy are equal.
//
// Whole listings suit small trees and tests; a claim of millions of files
// is read as it comes (ListingReader) into a summary of fixed size
// (ListingSummary), and only a failed comparison reads the trees again to
// name the first difference (describeDifference).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vrk::volume {

struct TreeEntry {
  std::string path;   // relative, "/"-separated, without "./"
  char type = 'f';    // as find's %y: f d l b c p s
  unsigned mode = 0;  // permission bits with setuid, setgid and sticky
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t size = 0;  // compared for regular files
  // The modification time as the file system has it (st_mtim: a time before
  // 1970 has negative seconds and non-negative nanoseconds), compared for
  // regular files. Both tars carry it whole.
  std::int64_t mtime = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::string linkTarget;  // symlinks only

  bool operator==(const TreeEntry&) const = default;
};

// What a copy must keep of an entry, and all that comparisons look at
// besides the path. A directory's own size and time change with what is
// created in it, so size and time count for regular files only and read as
// zero otherwise (a symlink's size is its target's length); the target is
// empty but for symlinks.
struct ComparedFields {
  char type = 'f';
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::string_view linkTarget;

  bool operator==(const ComparedFields&) const = default;
};

// The fields of entry that are compared; it views entry's target.
ComparedFields comparedFields(const TreeEntry& entry);

// Entries sorted by path.
struct TreeListing {
  std::vector<TreeEntry> entries;

  // Bytes of the regular files.
  std::uint64_t bytes() const;
};

// The argument vector that lists roots (paths relative to the working
// directory of the command) for parseFindListing.
std::vector<std::string> findListingCommand(const std::vector<std::string>& roots);

// Reads the output of findListingCommand whole (ListingReader reads it as
// it comes): all entries, sockets included, sorted by path.
Result<TreeListing> parseFindListing(std::string_view output);

// Lists each root (relative to base) and everything below it, without
// following symlinks. Entries are named relative to base. A root that does
// not exist lists nothing: a copy that lost a whole claim then shows as
// entries missing on one side.
Result<TreeListing> listLocalTree(const std::filesystem::path& base, const std::vector<std::string>& roots);

// The first entry, in path order, that differs between the two listings and
// what differs ("size 100 on the source, 40 on the destination"), nullopt
// when they agree. Two entries of the same path differ exactly when their
// comparedFields do.
std::optional<std::string> firstDifference(const TreeListing& source, const TreeListing& destination);

// "1234 entries, 5.6 GiB": a count of entries and the bytes of their
// regular files.
std::string describeCounts(std::uint64_t entries, std::uint64_t bytes);

// describeCounts of all the listing's entries.
std::string describeListing(const TreeListing& listing);

}  // namespace vrk::volume
