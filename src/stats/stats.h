// Run statistics: counts per subject (a project namespace) and object kind,
// printed at the end of a run as a framed table on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "stats/stats_type.h"
#include "stats/text_table.h"

namespace vrk::stats {

class BackupCountByObject {
 public:
  // Adds count to the entry of (subject, kind), creating it from 0.
  void AddStat(const StatTypeInterface& subject, const StatTypeInterface& kind, std::int64_t count);

  // Each writes the table of the whole record under its own title to
  // standard output, leaving the record unchanged. A failed write is ignored.
  void DisplayBackupPVCStats() const;
  void DisplayRestorePVCStats() const;
  void DisplayBackupStats() const;
  void DisplayRestoreStats() const;

  // The given table with the record's rows appended, one group per subject:
  // a subject row, then a row per kind with its count. Sorted maps make the
  // order of subjects and kinds that of their display strings.
  std::string buildAndRenderStats(TextTable table) const;

  // subject display string -> kind display string -> count
  std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>>
      backupCountByObjectType;

 private:
  void displayStats(std::string_view title, const Row& header) const;
};

// The process-wide record, created empty by the first call.
BackupCountByObject& BackupRestoreCount();

}  // namespace vrk::stats
