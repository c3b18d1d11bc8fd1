/*
 * Lists a tree from either side of a copy into the same TreeEntry form and finds the first place
 * where two such listings part. The cluster side is the text of a find command run elsewhere and
 * parsed here; the host side is walked with lstat. Both ways end in sortByPath, and
 * firstDifference depends on that order because it walks the two listings in step. What counts as
 * a difference is decided in comparedFields alone, which blanks the fields that a copy need not
 * keep.
 */
#include "volume/tree_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "util/byte_size.h"
#include "util/errno_text.h"
#include "util/quote.h"
#include "volume/listing_reader.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;

// One record per entry: six blank-separated fields and the path up to a NUL,
// then the symlink target up to a NUL (ListingReader reads it). NULs cannot
// occur in names, blanks and newlines can, which is why the path comes last.
constexpr std::string_view findFormat = "%y %m %U %G %s %T@ %p\\0%l\\0";

// Gives the letters that find prints for %y, so that entries from both sides compare equal. A
// socket is what remains after the other six tests.
char typeOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISFIFO(mode)) return 'p';
  return 's';
}

// Describes the entry itself and not what it points to: lstat does not follow a symlink, so a
// dangling one is listed like any other.
Result<TreeEntry> localEntry(const fs::path& file, std::string name) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return fail("lstat " + file.string() + ": " + errnoText(errno));
  TreeEntry entry;
  entry.path = std::move(name);
  entry.type = typeOf(info.st_mode);
  // The mask drops the file type bits that st_mode also holds: 0100644 becomes 0644, which is the
  // form of find's %m.
  entry.mode = info.st_mode & 07777;
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.mtime = info.st_mtim.tv_sec;
  entry.mtimeNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  if (entry.type == 'l') {
    std::error_code error;
    entry.linkTarget = fs::read_symlink(file, error).string();
    if (error) return fail("readlink " + file.string() + ": " + error.message());
  }
  return entry;
}

// Appends to out, the root first and then what lies below it, because the directory iterator does
// not yield its own starting point. On an error out may already hold part of the tree, and
// listLocalTree then drops it.
Status listLocalRoot(const fs::path& base, const std::string& root, std::vector<TreeEntry>& out) {
  std::error_code absent;
  // symlink_status makes a dangling symlink count as present. An error other than a missing path
  // falls through to localEntry, whose lstat reports it.
  if (!fs::exists(fs::symlink_status(base / root, absent))) {
    if (!absent || absent == std::errc::no_such_file_or_directory) return {};
  }
  auto top = localEntry(base / root, root);
  if (!top) return std::unexpected(top.error());
  out.push_back(std::move(*top));
  // A root that is a file or a symlink is a single entry; leaving here also keeps the iterator
  // below from opening the directory behind a symlink.
  if (out.back().type != 'd') return {};
  std::error_code error;
  fs::recursive_directory_iterator walk(base / root, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path& file = walk->path();
    // With base /b, root mnt/vrk/a/data and the file /b/mnt/vrk/a/data/x/y, the relative part is
    // x/y and the entry is named mnt/vrk/a/data/x/y, as find names it.
    auto entry = localEntry(file, root + "/" + file.lexically_relative(base / root).generic_string());
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  // A failed increment also ends the loop, so without this check a tree read only in part would
  // pass for a whole one.
  if (error) return fail("list " + (base / root).string() + ": " + error.message());
  return {};
}

// Plain byte order of the whole path, the same comparison that firstDifference makes.
void sortByPath(std::vector<TreeEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
}

std::string typeName(char type) {
  switch (type) {
    case 'f':
      return "file";
    case 'd':
      return "directory";
    case 'l':
      return "symlink";
    default:
      return std::string("type ") + type;
  }
}

// As find's %T@ has it, to the nanosecond: "1712345678.250000000".
std::string describeTime(const ComparedFields& fields) {
  // The nanoseconds are padded to nine digits: 5 of them print as .000000005, where an unpadded .5
  // would read as half a second.
  return fmt::format("{}.{:09}", fields.mtime, fields.mtimeNanoseconds);
}

// What differs between two entries of the same path, empty when nothing
// that a copy must keep does.
std::string difference(const TreeEntry& sourceEntry, const TreeEntry& destinationEntry) {
  const auto pair = [](std::string_view what, const auto& a, const auto& b) {
    return fmt::format("{} {} on the source, {} on the destination", what, a, b);
  };
  const ComparedFields source = comparedFields(sourceEntry);
  const ComparedFields destination = comparedFields(destinationEntry);
  // The type goes first because it decides which other fields count: a file set against a symlink
  // would otherwise be reported as a size or a target. Only the first difference found is named.
  if (source.type != destination.type) return pair("a", typeName(source.type), typeName(destination.type));
  if (source.mode != destination.mode)
    return pair("mode", fmt::format("{:04o}", source.mode), fmt::format("{:04o}", destination.mode));
  if (source.uid != destination.uid) return pair("owner", source.uid, destination.uid);
  if (source.gid != destination.gid) return pair("group", source.gid, destination.gid);
  if (source.linkTarget != destination.linkTarget)
    return pair("target", quote(source.linkTarget), quote(destination.linkTarget));
  if (source.size != destination.size) return pair("size", source.size, destination.size);
  if (source.mtime != destination.mtime || source.mtimeNanoseconds != destination.mtimeNanoseconds)
    return pair("modification time", describeTime(source), describeTime(destination));
  return "";
}

}  // namespace

// A directory of 4096 bytes on one side and 12288 on the other yields size 0 for both, so the two
// agree.
ComparedFields comparedFields(const TreeEntry& entry) {
  const bool file = entry.type == 'f';
  return {.type = entry.type,
          .mode = entry.mode,
          .uid = entry.uid,
          .gid = entry.gid,
          .size = file ? entry.size : 0,
          .mtime = file ? entry.mtime : 0,
          .mtimeNanoseconds = file ? entry.mtimeNanoseconds : 0,
          .linkTarget = entry.type == 'l' ? std::string_view(entry.linkTarget) : std::string_view()};
}

std::uint64_t TreeListing::bytes() const {
  std::uint64_t total = 0;
  for (const TreeEntry& entry : entries)
    if (entry.type == 'f') total += entry.size;
  return total;
}

std::vector<std::string> findListingCommand(const std::vector<std::string>& roots) {
  std::vector<std::string> argv = {"find"};
  argv.insert(argv.end(), roots.begin(), roots.end());
  // findFormat holds a backslash and a 0, which find itself turns into a NUL; an argument could
  // not carry a real NUL.
  argv.insert(argv.end(), {"-printf", std::string(findFormat)});
  return argv;
}

Result<TreeListing> parseFindListing(std::string_view output) {
  TreeListing listing;
  ListingReader reader([&](const TreeEntry& entry) -> Status {
    listing.entries.push_back(entry);
    return {};
  });
  if (auto read = reader.write(output); !read) return std::unexpected(read.error());
  if (auto read = reader.finish(); !read) return std::unexpected(read.error());
  sortByPath(listing.entries);
  return listing;
}

Result<TreeListing> listLocalTree(const fs::path& base, const std::vector<std::string>& roots) {
  TreeListing listing;
  // Roots are taken as given: one that lies inside another has its entries listed twice.
  for (const std::string& root : roots) {
    if (auto listed = listLocalRoot(base, root, listing.entries); !listed)
      return std::unexpected(listed.error());
  }
  sortByPath(listing.entries);
  return listing;
}

std::optional<std::string> firstDifference(const TreeListing& source, const TreeListing& destination) {
  auto s = source.entries.begin();
  auto d = destination.entries.begin();
  // Walks both sorted listings in step. With a, c on the source and a, b, c on the destination, a
  // matches, then b sorts before c, and the answer is that b is not on the source.
  while (s != source.entries.end() || d != destination.entries.end()) {
    // The end checks come before each comparison of paths, since an iterator at its end must not
    // be read.
    if (d == destination.entries.end() || (s != source.entries.end() && s->path < d->path))
      return quote(s->path) + ": missing on the destination";
    if (s == source.entries.end() || d->path < s->path) return quote(d->path) + ": not on the source";
    if (std::string what = difference(*s, *d); !what.empty()) return quote(s->path) + ": " + what;
    ++s, ++d;
  }
  return std::nullopt;
}

std::string describeCounts(std::uint64_t entries, std::uint64_t bytes) {
  return fmt::format("{} entries, {}", entries, describeBytes(bytes));
}

std::string describeListing(const TreeListing& listing) {
  return describeCounts(listing.entries.size(), listing.bytes());
}

}  // namespace vrk::volume
