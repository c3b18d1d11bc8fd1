/*
 * Fills a claim's folder from a list of JSON entries. writeVolumeFiles passes them in order to
 * writeEntry, which resolves the target path, creates a symlink, folder or file there and then
 * sets owner and mode. Later entries see what earlier ones made, so their order matters. The first
 * entry that fails stops the run, and what was written before it stays on disk.
 */
#include "kubesim/volume_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "util/base64.h"

namespace kubesim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Deterministic filler so sized files compare equal run after run.
std::string fillerBytes(size_t size) {
  std::string bytes(size, '\0');
  // Must not be zero: the shifts and XORs below map zero to zero, so every byte would be 0. With a
  // fixed seed, a shorter file is also a prefix of a longer one.
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// Numbers and strings are both read as octal digits, so 644 and "0644" each give 420 in decimal.
// fallback applies when the entry names no mode.
vrk::Result<unsigned> modeOf(const json& entry, unsigned fallback) {
  if (!entry.contains("mode")) return fallback;
  const json& mode = entry["mode"];
  if (mode.is_number_unsigned() || mode.is_number_integer()) {
    // A plain YAML number like 644 was meant as octal digits.
    return static_cast<unsigned>(std::stoul(std::to_string(mode.get<long>()), nullptr, 8));
  }
  if (mode.is_string()) {
    try {
      return static_cast<unsigned>(std::stoul(mode.get<std::string>(), nullptr, 8));
    } catch (const std::exception&) {
    }
  }
  return vrk::fail("bad mode in volume file entry " + entry.dump());
}

// base64 wins over size, and size over content; with none of them the file is empty. Content that
// is not a string is written as its JSON text.
vrk::Result<std::string> contentOf(const json& entry) {
  if (entry.contains("base64")) {
    auto decoded = vrk::decodeBase64(entry["base64"].get<std::string>());
    if (!decoded) return vrk::fail("bad base64 in volume file entry " + entry.value("path", ""));
    return *decoded;
  }
  if (entry.contains("size")) return fillerBytes(entry["size"].get<size_t>());
  if (!entry.contains("content")) return std::string();
  const json& content = entry["content"];
  return content.is_string() ? content.get<std::string>() : content.dump();
}

// The entry's path below folder. It may not leave the folder, neither by
// ".." nor through a symlink an earlier entry made.
vrk::Result<fs::path> targetOf(const fs::path& folder, const std::string& relative) {
  // Normalising folds inner steps first: a/../b becomes b and passes, while a/../../b becomes ../b
  // and is refused.
  fs::path path = fs::path(relative).lexically_normal();
  auto outside = [&] { return vrk::fail("volume file path must stay inside the claim: " + relative); };
  if (relative.empty() || path.is_absolute() || *path.begin() == "..") return outside();
  fs::path walked = folder;
  // Checks the parents only. A link at the last part is left to writeEntry, which replaces it for
  // a file or symlink and refuses it for a folder.
  for (const fs::path& part : path.parent_path()) {
    walked /= part;
    if (fs::is_symlink(walked)) return outside();
  }
  return folder / path;
}

void setOwner(const fs::path& path, const json& entry) {
  if (!entry.contains("owner") && !entry.contains("group")) return;
  // An id of -1 tells lchown to leave that one unchanged.
  uid_t owner = entry.contains("owner") ? entry["owner"].get<uid_t>() : static_cast<uid_t>(-1);
  gid_t group = entry.contains("group") ? entry["group"].get<gid_t>() : static_cast<gid_t>(-1);
  // Only root may give files away; elsewhere the files keep the caller's owner.
  [[maybe_unused]] int ignored = ::lchown(path.c_str(), owner, group);
}

vrk::Status writeEntry(const fs::path& folder, const json& entry) {
  std::string relative = entry.value("path", "");
  auto target = targetOf(folder, relative);
  if (!target) return std::unexpected(target.error());
  std::error_code error;
  fs::create_directories(target->parent_path(), error);
  bool isDir = entry.value("type", "") == "dir" || relative.ends_with("/");
  if (entry.contains("symlink")) {
    // An existing file would make create_symlink fail. The next call sets error anew, so a failed
    // removal shows up there.
    fs::remove(*target, error);
    fs::create_symlink(entry["symlink"].get<std::string>(), *target, error);
    if (error) return vrk::fail("cannot create symlink " + target->string() + ": " + error.message());
    setOwner(*target, entry);
    // Returns before chmod, which would follow the link and change its target.
    return {};
  }
  if (isDir) {
    if (fs::is_symlink(*target)) return vrk::fail("volume file path must stay inside the claim: " + relative);
    fs::create_directories(*target, error);
    if (error) return vrk::fail("cannot create " + target->string() + ": " + error.message());
  } else {
    if (fs::is_symlink(*target)) fs::remove(*target, error);  // write a file, not through a link
    // Decoded before the file is opened, so bad base64 does not truncate an existing file.
    auto content = contentOf(entry);
    if (!content) return std::unexpected(content.error());
    std::ofstream out(*target, std::ios::binary | std::ios::trunc);
    out << *content;
    if (!out.flush()) return vrk::fail("cannot write " + target->string());
  }
  auto mode = modeOf(entry, isDir ? 0755 : 0644);
  if (!mode) return std::unexpected(mode.error());
  // Owner comes before mode because changing the owner can clear the set-user-ID and set-group-ID
  // bits.
  setOwner(*target, entry);
  if (::chmod(target->c_str(), *mode) != 0) return vrk::fail("cannot chmod " + target->string());
  return {};
}

}  // namespace

vrk::Status writeVolumeFiles(const fs::path& folder, const json& files) {
  if (files.is_null()) return {};
  if (!files.is_array()) return vrk::fail("a claim's files must be a list");
  try {
    for (const json& entry : files) {
      if (auto written = writeEntry(folder, entry); !written) return written;
    }
  } catch (const json::exception& error) {
    return vrk::fail(std::string("bad volume file entry: ") + error.what());
  }
  return {};
}

}  // namespace kubesim
