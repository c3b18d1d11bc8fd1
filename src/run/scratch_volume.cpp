/*
 * Replaces the claim that carries the platform's dump. ensureVrkPvcPresence removes the old claim
 * through deleteVrkPvcIfExists, then creates one from scratchVolumeManifest, whose size text comes
 * from gibibytes. deleteVrkPvcIfExists also serves alone as the clean-up after a run.
 */
#include "run/scratch_volume.h"

#include "run/constants.h"

#include <array>

namespace vrk::run {

nlohmann::json scratchVolumeManifest(const std::string& ns, std::uint16_t volumeSizeInGo,
                                     const std::string& claimName) {
  return {{"apiVersion", "v1"},
          {"kind", "PersistentVolumeClaim"},
          {"metadata", {{"name", claimName}, {"namespace", ns}}},
          {"spec",
           {{"accessModes", nlohmann::json::array({"ReadWriteOnce"})},
            {"resources", {{"requests", {{"storage", gibibytes(volumeSizeInGo)}}}}},
            {"storageClassName", std::string(scratchStorageClass)}}}};
}

std::string gibibytes(std::uint16_t size) {
  // Zero divides by 1024 at every pass, so the loop would climb to the last suffix and give 0Pi.
  if (size == 0) return "0";
  constexpr std::array<const char*, 3> suffixes = {"Gi", "Ti", "Pi"};
  std::uint32_t value = size;
  std::size_t suffix = 0;
  // Only exact factors of 1024 move up a suffix, so no size is rounded: 2048 gives 2Ti, while 1536
  // stays 1536Gi.
  while (value % 1024 == 0 && suffix + 1 < suffixes.size()) {
    value /= 1024;
    ++suffix;
  }
  return std::to_string(value) + suffixes[suffix];
}

Status deleteVrkPvcIfExists(const k8s::Client& client, const std::string& ns, const std::string& claimName,
                            const logger::Logger& logger, WaitParams waits) {
  logger->Infof("Ensure previous PVC is deleted");
  if (auto deleted = client.DeletePvcIfExists(ns, claimName); !deleted) return deleted;
  logger->Infof("Wait PVC is absent...");
  return client.WaitPVCNotExists(ns, claimName, waits.maxTry, waits.delay);
}

Status ensureVrkPvcPresence(const k8s::Client& client, const std::string& ns, std::uint16_t volumeSizeInGo,
                            const std::string& claimName, const logger::Logger& logger, WaitParams waits) {
  // The old claim must be gone, not just marked for deletion, because Kubernetes refuses a second
  // claim of the same name in a namespace.
  if (auto deleted = deleteVrkPvcIfExists(client, ns, claimName, logger, waits); !deleted) return deleted;
  logger->Infof("Creating new PVC");
  auto created = client.BuiltInClient.PersistentVolumeClaims(ns).Create(
      client.Context, scratchVolumeManifest(ns, volumeSizeInGo, claimName), {});
  if (!created) return std::unexpected(created.error());
  return {};
}

}  // namespace vrk::run
