/*
 * Sums counts in a map of maps keyed by display strings and prints them as a table. The four
 * Display methods differ only in title and header; displayStats has buildAndRenderStats add the
 * rows, then writes the text. BackupRestoreCount hands out one shared record, and as nothing here
 * locks it, concurrent AddStat calls need synchronisation by the caller.
 */
#include "stats/stats.h"
#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vrk::stats {

namespace {

// Both headers have three cells, matching the rows that buildAndRenderStats adds.
const Row kVolumeHeader = {"Namespace", "Action", "Total"};
const Row kObjectHeader = {"Source", "Object type", "Total"};

// One buffer, so the table is never interleaved with other output; anything
// still buffered by stdio goes first. Errors are ignored: the run is over.
void writeToStdout(std::string_view text) {
  std::fflush(stdout);
  [[maybe_unused]] const Status written = writeAll(STDOUT_FILENO, text);
}

}  // namespace

void BackupCountByObject::AddStat(const StatTypeInterface& subject, const StatTypeInterface& kind,
                                  std::int64_t count) {
  // Adding 2 and then 3 to the same pair gives 5. A count of 0 still creates the entry, and so a
  // row in the table.
  backupCountByObjectType[subject.String()][kind.String()] += count;
}

void BackupCountByObject::DisplayBackupPVCStats() const {
  displayStats("Stats on backup PVC by project's namespace", kVolumeHeader);
}

void BackupCountByObject::DisplayRestorePVCStats() const {
  displayStats("Stats on restore PVC by project's namespace", kVolumeHeader);
}

void BackupCountByObject::DisplayBackupStats() const {
  displayStats("Stats on backup objects (without app's PVC)", kObjectHeader);
}

void BackupCountByObject::DisplayRestoreStats() const {
  displayStats("Stats on restore objects (without app's PVC)", kObjectHeader);
}

void BackupCountByObject::displayStats(std::string_view title, const Row& header) const {
  writeToStdout(buildAndRenderStats(TextTable{.title = std::string(title), .header = header, .groups = {}}) +
                "\n");
}

std::string BackupCountByObject::buildAndRenderStats(TextTable table) const {
  for (const auto& [subject, kinds] : backupCountByObjectType) {
    // The reference holds for this pass only: the next emplace_back may move the groups.
    std::vector<Row>& group = table.groups.emplace_back();
    // A subject a with kinds x = 2 and y = 1 gives the rows (a, blank, blank), (blank, x, 2) and
    // (blank, y, 1).
    group.push_back({subject, "", ""});
    for (const auto& [kind, count] : kinds) group.push_back({"", kind, std::to_string(count)});
  }
  return renderTable(table);
}

BackupCountByObject& BackupRestoreCount() {
  static BackupCountByObject record;  // initialised once, even when first calls race
  return record;
}

}  // namespace vrk::stats
