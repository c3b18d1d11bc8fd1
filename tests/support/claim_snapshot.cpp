/*
 * Records a directory tree as a map from path to type, ids, content digest, attributes and more,
 * plus the groups of hard-linked paths, and finds the first difference between two such records.
 * snapshotTree starts visit at the root; visit stores one entry, calls itself for each child and
 * notes inodes with several links in the shared Walk, which snapshotTree then turns into sorted
 * groups. firstDifference walks two snapshots side by side and leaves the fields of a pair to
 * entryDifference. An error ends the walk and is returned in place of a snapshot.
 */
#include "support/claim_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace vrk::test {
namespace {

char snapshotType(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISBLK(mode)) return 'b';
  return 'c';
}

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + printablePath(path) + ": " + std::strerror(errno);
}

class Fd {
 public:
  // Takes a negative descriptor too, so the result of an open can be wrapped first and checked
  // afterwards.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Fills buffer from offset unless the file ends first; the bytes read.
Result<std::size_t> readAt(int fd, char* buffer, std::size_t size, off_t offset, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    // pread works at a given offset and leaves the file position alone, which contentDigest moves
    // with lseek. A short read goes round again, so fewer bytes than size come back only at the
    // end of the file.
    const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("cannot read", path));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// SHA-256 of the content block by block, each block that is not all zeros
// with its offset, then the size: a hole and the zeros written in its place
// hash alike, and the holes of a sparse file are never read.
Result<std::string> contentDigest(int fd, std::uint64_t size, const std::string& path) {
  constexpr std::uint64_t block = 64 * 1024;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("cannot start a digest of " + printablePath(path));
  }
  std::vector<char> buffer(block);
  const auto add = [&](const void* data, std::size_t length) {
    EVP_DigestUpdate(context.get(), data, length);
  };
  std::uint64_t next = 0;  // a block boundary: what comes before is hashed
  while (next < size) {
    const off_t data = ::lseek(fd, static_cast<off_t>(next), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) return fail(systemError("cannot seek in", path));
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return fail(systemError("cannot seek in", path));
    // Rounds down to the block grid, so that blocks start at the same offsets wherever a file
    // system places its holes. Data at 70000 gives 70000 / 65536 * 65536 = 65536; with the next
    // hole at 140000 in a larger file, the loop reads the blocks at 65536 and 131072 and stops at
    // 196608.
    std::uint64_t at = static_cast<std::uint64_t>(data) / block * block;
    for (; at < static_cast<std::uint64_t>(hole) && at < size; at += block) {
      auto got = readAt(fd, buffer.data(), block, static_cast<off_t>(at), path);
      if (!got) return std::unexpected(got.error());
      if (std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got),
                      [](char c) { return c == 0; })) {
        continue;
      }
      // The offset tells apart the same data at different places, as skipped zero blocks leave no
      // trace of their own.
      add(&at, sizeof at);
      add(buffer.data(), *got);
    }
    // Still a multiple of the block size, and at or past the hole or the end, so the next search
    // does not return to hashed data.
    next = at;
  }
  // Without the size, an empty file and one that is a single hole of 1 MiB would hash alike, as
  // neither adds a block.
  add(&size, sizeof size);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

// Every extended attribute of the entry at file, not following a symlink;
// none where the file system holds none.
Result<std::map<std::string, std::string>> attributesOf(const std::string& file, const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string names;
  for (;;) {
    // A call with no buffer gives the size needed. The list can grow before the second call, so
    // ERANGE starts over; if it shrank, the resize after that call cuts the rest off.
    const ssize_t size = ::llistxattr(file.c_str(), nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return attributes;
    if (size < 0) return fail(systemError("cannot list the attributes of", path));
    names.resize(static_cast<std::size_t>(size));
    const ssize_t listed = ::llistxattr(file.c_str(), names.data(), names.size());
    if (listed < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (listed < 0) return fail(systemError("cannot list the attributes of", path));
    names.resize(static_cast<std::size_t>(listed));
    break;
  }
  for (std::size_t at = 0; at < names.size();) {
    // Names lie one after another, each closed by a zero byte: with user.a first, the name has 6
    // characters, so the next one starts at 7.
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const ssize_t size = ::lgetxattr(file.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return fail(systemError("cannot read the attribute " + name + " of", path));
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0) return fail(systemError("cannot read the attribute " + name + " of", path));
    value.resize(static_cast<std::size_t>(read));
    attributes.emplace(name, std::move(value));
  }
  return attributes;
}

struct Walk {
  ClaimSnapshot snapshot;
  // An inode number is unique within one device, so the device is part of the key.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> inodes;
};

// Records name (in the folder parent, at file) as path, and what is below
// it.
Status visit(int parent, const char* name, const std::string& file, const std::string& path, Walk& walk) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(systemError("cannot stat", path));
  SnapshotEntry entry;
  auto attributes = attributesOf(file, path);
  if (!attributes) return std::unexpected(attributes.error());
  entry.attributes = std::move(*attributes);
  entry.type = snapshotType(info.st_mode);
  // A symlink's own permission bits carry no meaning on Linux, so they are stored as 0. The mask
  // keeps the setuid, setgid and sticky bits besides the permissions.
  entry.mode = entry.type == 'l' ? 0 : info.st_mode & 07777;
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  // st_blocks counts units of 512 bytes whatever the file system's block size. entryDifference
  // does not compare this value, so a sparse file and a full copy can be equal.
  entry.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  // A folder's link count can exceed 1 just by having subfolders, so folders are left out.
  if (entry.type != 'd' && info.st_nlink > 1) walk.inodes[{info.st_dev, info.st_ino}].push_back(path);

  if (entry.type == 'f') {
    // Size and time are taken for regular files only, so a folder's changed mtime is no
    // difference.
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.mtime = info.st_mtim.tv_sec;
    entry.mtimeNanoseconds = info.st_mtim.tv_nsec;
    const Fd file(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return fail(systemError("cannot open", path));
    auto digest = contentDigest(file.get(), entry.size, path);
    if (!digest) return std::unexpected(digest.error());
    entry.digest = std::move(*digest);
  } else if (entry.type == 'l') {
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(parent, name, target.data(), target.size());
    if (length < 0) return fail(systemError("cannot read the link", path));
    target.resize(static_cast<std::size_t>(length));
    entry.linkTarget = std::move(target);
  }
  walk.snapshot.entries.emplace(path, std::move(entry));
  if (!S_ISDIR(info.st_mode)) return {};

  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return fail(systemError("cannot open", path));
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  // On success the listing owns folder and closes it at the end. It stays open during the loop
  // below, where the children are opened relative to it.
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(folder));
  if (!listing) {
    ::close(folder);
    return fail(systemError("cannot list", path));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. Names
  // are gathered before any is visited, since visiting makes calls that can set errno.
  errno = 0;
  while (const dirent* child = ::readdir(listing.get())) {
    const std::string childName = child->d_name;
    if (childName != "." && childName != "..") names.push_back(childName);
  }
  if (errno != 0) return fail(systemError("cannot list", path));
  for (const std::string& child : names) {
    // Paths in the snapshot are relative to the root, which is itself ".": its child a is stored
    // as "a", and that one's child b as "a/b".
    auto visited =
        visit(folder, child.c_str(), file + "/" + child, path == "." ? child : path + "/" + child, walk);
    if (!visited) return visited;
  }
  return {};
}

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", mode);
  return text;
}

std::string timeText(const SnapshotEntry& entry) {
  char text[32];
  // Nine digits with leading zeros: 5 nanoseconds read .000000005, not .5.
  std::snprintf(text, sizeof text, ".%09ld", entry.mtimeNanoseconds);
  return std::to_string(entry.mtime) + text;
}

// {name=value, ...}, the values escaped as paths are.
std::string attributesText(const std::map<std::string, std::string>& attributes) {
  std::string text = "{";
  for (const auto& [name, value] : attributes) {
    if (text.size() > 1) text += ", ";
    text += name + "=" + printablePath(value);
  }
  return text + "}";
}

// Stops at the first field that differs. Type comes first because it decides which of the later
// fields visit fills in.
std::optional<std::string> entryDifference(const SnapshotEntry& expected, const SnapshotEntry& found) {
  const auto differs = [](const std::string& field, const std::string& a, const std::string& b) {
    return field + " " + a + " expected, " + b + " found";
  };
  if (expected.type != found.type) {
    return differs("type", std::string(1, expected.type), std::string(1, found.type));
  }
  if (expected.mode != found.mode) return differs("mode", octal(expected.mode), octal(found.mode));
  if (expected.uid != found.uid) {
    return differs("owner", std::to_string(expected.uid), std::to_string(found.uid));
  }
  if (expected.gid != found.gid) {
    return differs("group", std::to_string(expected.gid), std::to_string(found.gid));
  }
  if (expected.size != found.size) {
    return differs("size", std::to_string(expected.size), std::to_string(found.size));
  }
  if (expected.mtime != found.mtime || expected.mtimeNanoseconds != found.mtimeNanoseconds) {
    return differs("mtime", timeText(expected), timeText(found));
  }
  if (expected.linkTarget != found.linkTarget) {
    return differs("link target", printablePath(expected.linkTarget), printablePath(found.linkTarget));
  }
  if (expected.digest != found.digest) return std::string("content differs");
  if (expected.attributes != found.attributes) {
    return differs("attributes", attributesText(expected.attributes), attributesText(found.attributes));
  }
  return std::nullopt;
}

std::string describeLinks(const std::vector<std::vector<std::string>>& groups) {
  std::string text = "{";
  for (const auto& group : groups) {
    text += text.size() > 1 ? ", (" : "(";
    // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `" " + string&&` (-Wrestrict).
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i) text += ' ';
      text += printablePath(group[i]);
    }
    text += ")";
  }
  return text + "}";
}

}  // namespace

// Points into entries, so the pointer lasts no longer than that entry; null for a path that is not
// there.
const SnapshotEntry* ClaimSnapshot::find(const std::string& path) const {
  const auto at = entries.find(path);
  return at == entries.end() ? nullptr : &at->second;
}

ClaimSnapshot ClaimSnapshot::without(char type) const {
  ClaimSnapshot kept;
  for (const auto& [path, entry] : entries) {
    if (entry.type != type) kept.entries.emplace(path, entry);
  }
  for (const auto& group : hardLinks) {
    std::vector<std::string> left;
    for (const std::string& path : group) {
      if (kept.entries.contains(path)) left.push_back(path);
    }
    // One path alone is no link group, so groups below two are dropped, as in snapshotTree.
    if (left.size() > 1) kept.hardLinks.push_back(std::move(left));
  }
  return kept;
}

Result<ClaimSnapshot> snapshotTree(const std::filesystem::path& root) {
  Walk walk;
  struct stat info {};
  // A missing root gives an empty snapshot. Another lstat error is left to visit, which makes its
  // own stat call.
  if (::lstat(root.c_str(), &info) != 0 && errno == ENOENT) return walk.snapshot;
  if (auto visited = visit(AT_FDCWD, root.c_str(), root.string(), ".", walk); !visited) {
    return std::unexpected(visited.error());
  }
  for (auto& [inode, paths] : walk.inodes) {
    // A single path has its other links outside the tree, so there is no pair to record.
    if (paths.size() < 2) continue;
    std::sort(paths.begin(), paths.end());
    walk.snapshot.hardLinks.push_back(std::move(paths));
  }
  // readdir gives no fixed order and the groups come in inode order, which can differ between two
  // trees. Sorting the paths and then the groups lets equal link structures compare equal.
  std::sort(walk.snapshot.hardLinks.begin(), walk.snapshot.hardLinks.end());
  return walk.snapshot;
}

std::optional<std::string> firstDifference(const ClaimSnapshot& expected, const ClaimSnapshot& found) {
  // Both maps are sorted by path, so one pass is enough. With a and c expected and a, b and c
  // found, a matches, then b sorts before c and is reported as not expected.
  auto e = expected.entries.begin();
  auto f = found.entries.begin();
  while (e != expected.entries.end() || f != found.entries.end()) {
    if (f == found.entries.end() || (e != expected.entries.end() && e->first < f->first)) {
      return printablePath(e->first) + ": missing";
    }
    if (e == expected.entries.end() || f->first < e->first) return printablePath(f->first) + ": not expected";
    if (auto what = entryDifference(e->second, f->second)) return printablePath(e->first) + ": " + *what;
    ++e;
    ++f;
  }
  if (expected.hardLinks != found.hardLinks) {
    return "hard links " + describeLinks(expected.hardLinks) + " expected, " +
           describeLinks(found.hardLinks) + " found";
  }
  return std::nullopt;
}

std::string printablePath(std::string_view path) {
  std::string text = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\\' || c == '"') {
      // The backslash is escaped too, so a name that really holds a backslash and an n prints
      // differently from one with a line feed.
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      static constexpr char digits[] = "0123456789abcdef";
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

}  // namespace vrk::test
