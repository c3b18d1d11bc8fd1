// Where a claim's files are: inside the transfer container (relative paths
// under "mnt", which both images resolve from "/") and on the operator's
// host (below the backup path). Joins are cleaned: no doubled or trailing
// "/", "." and ".." resolved as far as the text allows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrk::volume {

// The root of every mount in the transfer container.
inline constexpr std::string_view mountRoot = "mnt";

// The elements joined by "/" and cleaned; empty elements are skipped and an
// empty result is ".".
std::string joinPath(const std::vector<std::string_view>& elements);

// path made absolute (against the working directory) and clean, as find
// prints back the paths it is given.
std::string absolutePath(const std::string& path);

// mnt/{subPath}/{namespace}/{claim}: where the transfer pod mounts a claim.
std::string mountPath(std::string_view subPath, std::string_view ns, std::string_view claim);
// mnt/{subPath}/{namespace}: the claims' parent in the transfer container.
std::string podDirectory(std::string_view subPath, std::string_view ns);
// {backupPath}/mnt/{subPath}/{namespace}: the namespace's copy on the host.
std::string localDirectory(std::string_view backupPath, std::string_view subPath, std::string_view ns);

// Beside a namespace's local directory: where a backup lands before it
// replaces that directory, and where the replaced copy waits until the new
// one is in place. Namespace names never begin with ".", so these never
// name another namespace's copy.
std::string stagingDirectory(std::string_view localDir);
std::string previousDirectory(std::string_view localDir);

}  // namespace vrk::volume
