#include "volume/tree_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "util/errno_text.h"
#include "util/quote.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;

// One record per entry: six blank-separated fields and the path up to a NUL,
// then the symlink target up to a NUL. NULs cannot occur in names, blanks and
// newlines can, which is why the path comes last.
constexpr std::string_view findFormat = "%y %m %U %G %s %T@ %p\\0%l\\0";

template <class Number>
bool parseNumber(std::string_view text, Number& out, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits off the text up to the next separator.
std::string_view takeUntil(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view head = text.substr(0, at);
  text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
  return head;
}

Result<TreeEntry> parseRecord(std::string_view fields, std::string_view linkTarget) {
  TreeEntry entry;
  const std::string_view record = fields;
  const std::string_view type = takeUntil(fields, ' ');
  const std::string_view mode = takeUntil(fields, ' ');
  const std::string_view uid = takeUntil(fields, ' ');
  const std::string_view gid = takeUntil(fields, ' ');
  const std::string_view size = takeUntil(fields, ' ');
  std::string_view time = takeUntil(fields, ' ');
  const std::string_view seconds = takeUntil(time, '.');
  const bool valid = type.size() == 1 && parseNumber(mode, entry.mode, 8) && parseNumber(uid, entry.uid) &&
                     parseNumber(gid, entry.gid) && parseNumber(size, entry.size) &&
                     parseNumber(seconds, entry.mtime) && !fields.empty();
  if (!valid) return fail("unreadable listing entry " + quote(record));
  entry.type = type[0];
  entry.path = fields;
  if (entry.type == 'l') entry.linkTarget = linkTarget;
  return entry;
}

char typeOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISFIFO(mode)) return 'p';
  return 's';
}

Result<TreeEntry> localEntry(const fs::path& file, std::string name) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return fail("lstat " + file.string() + ": " + errnoText(errno));
  TreeEntry entry;
  entry.path = std::move(name);
  entry.type = typeOf(info.st_mode);
  entry.mode = info.st_mode & 07777;
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.mtime = info.st_mtim.tv_sec;
  if (entry.type == 'l') {
    std::error_code error;
    entry.linkTarget = fs::read_symlink(file, error).string();
    if (error) return fail("readlink " + file.string() + ": " + error.message());
  }
  return entry;
}

Status listLocalRoot(const fs::path& base, const std::string& root, std::vector<TreeEntry>& out) {
  std::error_code absent;
  if (!fs::exists(fs::symlink_status(base / root, absent))) {
    if (!absent || absent == std::errc::no_such_file_or_directory) return {};
  }
  auto top = localEntry(base / root, root);
  if (!top) return std::unexpected(top.error());
  out.push_back(std::move(*top));
  if (out.back().type != 'd') return {};
  std::error_code error;
  fs::recursive_directory_iterator walk(base / root, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path& file = walk->path();
    auto entry = localEntry(file, root + "/" + file.lexically_relative(base / root).generic_string());
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  if (error) return fail("list " + (base / root).string() + ": " + error.message());
  return {};
}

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

// What differs between two entries of the same path, empty when nothing
// that a copy must keep does.
std::string difference(const TreeEntry& source, const TreeEntry& destination) {
  const auto pair = [](std::string_view what, const auto& a, const auto& b) {
    return fmt::format("{} {} on the source, {} on the destination", what, a, b);
  };
  if (source.type != destination.type) return pair("a", typeName(source.type), typeName(destination.type));
  if (source.mode != destination.mode)
    return pair("mode", fmt::format("{:04o}", source.mode), fmt::format("{:04o}", destination.mode));
  if (source.uid != destination.uid) return pair("owner", source.uid, destination.uid);
  if (source.gid != destination.gid) return pair("group", source.gid, destination.gid);
  if (source.type == 'l' && source.linkTarget != destination.linkTarget)
    return pair("target", quote(source.linkTarget), quote(destination.linkTarget));
  if (source.type == 'f' && source.size != destination.size)
    return pair("size", source.size, destination.size);
  if (source.type == 'f' && source.mtime != destination.mtime)
    return pair("modification time", source.mtime, destination.mtime);
  return "";
}

}  // namespace

std::uint64_t TreeListing::bytes() const {
  std::uint64_t total = 0;
  for (const TreeEntry& entry : entries)
    if (entry.type == 'f') total += entry.size;
  return total;
}

std::vector<std::string> findListingCommand(const std::vector<std::string>& roots) {
  std::vector<std::string> argv = {"find"};
  argv.insert(argv.end(), roots.begin(), roots.end());
  argv.insert(argv.end(), {"-printf", std::string(findFormat)});
  return argv;
}

Result<TreeListing> parseFindListing(std::string_view output) {
  TreeListing listing;
  while (!output.empty()) {
    const std::string_view fields = takeUntil(output, '\0');
    if (output.empty()) return fail("listing cut after " + quote(fields));
    const std::string_view target = takeUntil(output, '\0');
    auto entry = parseRecord(fields, target);
    if (!entry) return std::unexpected(entry.error());
    listing.entries.push_back(std::move(*entry));
  }
  sortByPath(listing.entries);
  return listing;
}

Result<TreeListing> listLocalTree(const fs::path& base, const std::vector<std::string>& roots) {
  TreeListing listing;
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
  while (s != source.entries.end() || d != destination.entries.end()) {
    if (d == destination.entries.end() || (s != source.entries.end() && s->path < d->path))
      return quote(s->path) + ": missing on the destination";
    if (s == source.entries.end() || d->path < s->path) return quote(d->path) + ": not on the source";
    if (std::string what = difference(*s, *d); !what.empty()) return quote(s->path) + ": " + what;
    ++s, ++d;
  }
  return std::nullopt;
}

std::string describeListing(const TreeListing& listing) {
  constexpr std::string_view units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double amount = static_cast<double>(listing.bytes());
  std::size_t unit = 0;
  while (amount >= 1024 && unit + 1 < std::size(units)) amount /= 1024, ++unit;
  const std::string size =
      unit == 0 ? fmt::format("{} B", listing.bytes()) : fmt::format("{:.1f} {}", amount, units[unit]);
  return fmt::format("{} entries, {}", listing.entries.size(), size);
}

}  // namespace vrk::volume
