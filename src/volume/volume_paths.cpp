/*
 * Builds each path from its parts as text, without asking whether it exists. The directory
 * functions and sibling all go through joinPath, so their results share one clean form and can be
 * compared as strings.
 */
#include "volume/volume_paths.h"

#include <filesystem>

namespace vrk::volume {
namespace {

// For /b/mnt/vrk/a and .staging this gives /b/mnt/vrk/.a.staging. localDir must not end in "/", or
// its filename would be empty.
std::string sibling(std::string_view localDir, std::string_view suffix) {
  const std::filesystem::path dir(localDir);
  // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `"." + string&&` (-Wrestrict).
  std::string name = ".";
  name += dir.filename().string();
  name += suffix;
  return joinPath({dir.parent_path().string(), name});
}

}  // namespace

std::string joinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (auto element : elements) {
    // An empty first element would otherwise put a "/" in front and turn a relative path into an
    // absolute one.
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  if (joined.empty()) return ".";
  // lexically_normal can leave a trailing "/": mnt/a/.. becomes mnt/, which the loop below trims
  // to mnt. The size check keeps a lone "/" whole.
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::string absolutePath(const std::string& path) {
  return joinPath({std::filesystem::absolute(path).lexically_normal().string()});
}

std::string mountPath(std::string_view subPath, std::string_view ns, std::string_view claim) {
  return joinPath({mountRoot, subPath, ns, claim});
}

std::string podDirectory(std::string_view subPath, std::string_view ns) {
  return joinPath({mountRoot, subPath, ns});
}

std::string localDirectory(std::string_view backupPath, std::string_view subPath, std::string_view ns) {
  return joinPath({backupPath, mountRoot, subPath, ns});
}

std::string stagingDirectory(std::string_view localDir) {
  return sibling(localDir, ".staging");
}

std::string previousDirectory(std::string_view localDir) {
  return sibling(localDir, ".previous");
}

}  // namespace vrk::volume
