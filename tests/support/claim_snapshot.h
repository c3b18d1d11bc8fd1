// What a folder holds, read with lstat, llistxattr and the file contents themselves:
// the tests' own account of a claim or a copy, taken without the tool's
// listing code, so that a fault in the tool's comparison cannot hide a bad
// copy from the tests that judge it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vrk::test {

struct SnapshotEntry {
  char type = 'f';    // as find's %y: f d l p s b c
  unsigned mode = 0;  // permission bits with setuid, setgid and sticky; 0 for symlinks
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t size = 0;  // apparent size of regular files, 0 otherwise
  // st_mtim of regular files only, to the nanosecond as both tars keep it.
  std::int64_t mtime = 0;
  long mtimeNanoseconds = 0;
  std::string linkTarget;  // symlinks only
  std::string digest;      // SHA-256 of a regular file's content, hex
  // Every extended attribute by name, raw value: user.*, file capabilities,
  // the ACLs (system.posix_acl_access and _default), trusted.* as root.
  std::map<std::string, std::string> attributes;
  // st_blocks * 512: what the entry takes on disk. Never compared: it
  // depends on the file system.
  std::uint64_t allocated = 0;
};

struct ClaimSnapshot {
  // By path relative to the folder, raw bytes; the folder itself is ".".
  std::map<std::string, SnapshotEntry> entries;
  // Paths that name the same inode, each group sorted, groups sorted.
  std::vector<std::vector<std::string>> hardLinks;

  // The entry at path, null when there is none.
  const SnapshotEntry* find(const std::string& path) const;
  // The same snapshot without entries of type (sockets, which tar leaves
  // out of an archive).
  ClaimSnapshot without(char type) const;
};

// The snapshot of root and everything below it, symlinks not followed; an
// empty one when root does not exist. Reads every file, so it suits the
// tests' small trees; holes of sparse files are skipped, not read.
Result<ClaimSnapshot> snapshotTree(const std::filesystem::path& root);

// The first difference, in path order, between what a test expects and
// what it found ("\"a/b\": mode 0700 expected, 0755 found"), then the first
// hard link group that differs; nullopt when they agree on everything but
// the allocated sizes.
std::optional<std::string> firstDifference(const ClaimSnapshot& expected, const ClaimSnapshot& found);

// path quoted, with control characters, backslashes and bytes that are not
// printable ASCII escaped, so that any name reads on one line.
std::string printablePath(std::string_view path);

}  // namespace vrk::test
