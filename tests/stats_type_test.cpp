/*
 * Pins the display string of ObjectType values, which the stats tables show as row labels.
 */
#include "stats/stats_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vrk::stats {
namespace {

TEST(ObjectType, DisplaysItsNameAndAnyOtherValueAsUnknown) {
  // Values 0 to 18 have names; 19 and -1 are the nearest neighbours outside that range, and the
  // two limits of int64 show that a far value gives unknown too.
  const struct {
    std::int64_t value;
    std::string name;
  } cases[] = {
      {0, "Dravix Minio Services"},
      {1, "Dravix Minio Secret"},
      {2, "Platform Minio Services"},
      {3, "Platform Minio Secret"},
      {4, "Platforms"},
      {5, "Projects"},
      {6, "Projects deleted"},
      {7, "project CRD"},
      {8, "project namespaces"},
      {9, "project docker credential secrets"},
      {10, "project Minio secret"},
      {11, "Namespaces deleted"},
      {12, "databases"},
      {13, "bucket"},
      {14, "PVCs to backup"},
      {15, "PVCs to restore"},
      {16, "Pods to kill"},
      {17, "successes"},
      {18, "failures"},
      {19, "unknown"},
      {-1, "unknown"},
      {std::numeric_limits<std::int64_t>::max(), "unknown"},
      {std::numeric_limits<std::int64_t>::min(), "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObjectType(c.value).String(), c.name) << c.value;
  }
}

// Together with the table above this ties the constants to numbers: PVCsToBackup must show the
// text of 14, PVCsToRestore that of 15 and PodsToKill that of 16.
TEST(ObjectType, NamedKindsAreTheValuesTheRunsRecord) {
  EXPECT_EQ(ObjectType(ObjectType::PVCsToBackup).String(), "PVCs to backup");
  EXPECT_EQ(ObjectType(ObjectType::PVCsToRestore).String(), "PVCs to restore");
  EXPECT_EQ(ObjectType(ObjectType::PodsToKill).String(), "Pods to kill");
}

}  // namespace
}  // namespace vrk::stats
