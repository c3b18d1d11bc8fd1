/*
 * Records counts and checks the table that comes out, first as a returned string, then as bytes on
 * standard output. recordOf turns a short list of calls into a BackupCountByObject; the StatsTable
 * cases render it with a title and header of their own, while the StatsDisplay tests call the
 * Display methods, which bring theirs. Those tests redirect descriptor 1 of the whole process,
 * through FdCapture or by hand with dup2, so it matters what stdio still holds and when the
 * descriptor is put back.
 */
#include "stats/stats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fd_capture.h"

namespace vrk::stats {
namespace {

const Row kVolumeHeader = {"Namespace", "Action", "Total"};
const Row kObjectHeader = {"Source", "Object type", "Total"};
// This title is 42 characters long. The cases below pick namespaces that bring the table's inner
// width just below 42, exactly to it and above it.
const std::string kBackupTitle = "Stats on backup PVC by project's namespace";

struct StatCall {
  std::string subject;
  ObjectType kind;
  std::int64_t count;
};

// Replays the calls in order on an empty record. Repeats are passed on as they are, so adding up
// is left to AddStat: counts of 3 and 1 for one subject and kind must end as 4.
BackupCountByObject recordOf(const std::vector<StatCall>& calls) {
  BackupCountByObject record;
  for (const StatCall& call : calls) record.AddStat(NewStatTypeAsString(call.subject), call.kind, call.count);
  return record;
}

// Subjects and kinds come out in the order of their display strings, which
// the expected tables follow.
TEST(StatsTable, RendersTheRecordExactly) {
  // The inner width of an expected table is the widest text of each column plus 6 for the two
  // separators with their spaces. With project-a, PVCs to backup and Total that is 9 + 14 + 5 + 6
  // = 34, so the 42-character title breaks after 34 and leaves 8. With no rows the header alone
  // counts: 9 + 6 + 5 + 6 = 26. A namespace of 16 characters gives 41, one of 17 gives 42, and one
  // of 24 gives 49 and 7 spaces of padding.
  const struct {
    std::string name;
    std::vector<StatCall> calls;
    std::string title;
    Row header;
    // Has no line feed at its end: the rendered string stops at the closing corner, and the
    // Display methods add the feed.
    std::string expected;
  } cases[] = {
      {"two claims and one pod in project-a, no claim in project-b",
       {{"project-a", ObjectType::PVCsToBackup, 2},
        {"project-a", ObjectType::PodsToKill, 1},
        {"project-b", ObjectType::PVCsToBackup, 0}},
       kBackupTitle,
       kVolumeHeader,
       "┌────────────────────────────────────┐\n"
       "│ Stats on backup PVC by project's n │\n"
       "│ amespace                           │\n"
       "├───────────┬────────────────┬───────┤\n"
       "│ NAMESPACE │ ACTION         │ TOTAL │\n"
       "├───────────┼────────────────┼───────┤\n"
       "│ project-a │                │       │\n"
       "│           │ PVCs to backup │ 2     │\n"
       "│           │ Pods to kill   │ 1     │\n"
       "├───────────┼────────────────┼───────┤\n"
       "│ project-b │                │       │\n"
       "│           │ PVCs to backup │ 0     │\n"
       "└───────────┴────────────────┴───────┘"},
      {"no project namespace handled: title, header and closing lines only",
       {},
       kBackupTitle,
       kVolumeHeader,
       "┌────────────────────────────┐\n"
       "│ Stats on backup PVC by pro │\n"
       "│ ject's namespace           │\n"
       "├───────────┬────────┬───────┤\n"
       "│ NAMESPACE │ ACTION │ TOTAL │\n"
       "├───────────┼────────┼───────┤\n"
       "└───────────┴────────┴───────┘"},
      {"the same subject and kind twice hold the sum in one row",
       {{"project-a", ObjectType::PVCsToRestore, 3}, {"project-a", ObjectType::PVCsToRestore, 1}},
       "Stats on restore PVC by project's namespace",
       kVolumeHeader,
       "┌─────────────────────────────────────┐\n"
       "│ Stats on restore PVC by project's n │\n"
       "│ amespace                            │\n"
       "├───────────┬─────────────────┬───────┤\n"
       "│ NAMESPACE │ ACTION          │ TOTAL │\n"
       "├───────────┼─────────────────┼───────┤\n"
       "│ project-a │                 │       │\n"
       "│           │ PVCs to restore │ 4     │\n"
       "└───────────┴─────────────────┴───────┘"},
      {"two kinds outside the named ones add up under one unknown row",
       {{"project-a", ObjectType(19), 1}, {"project-a", ObjectType(-1), 2}},
       "Stats on backup objects (without app's PVC)",
       kObjectHeader,
       "┌─────────────────────────────────┐\n"
       "│ Stats on backup objects (withou │\n"
       "│ t app's PVC)                    │\n"
       "├───────────┬─────────────┬───────┤\n"
       "│ SOURCE    │ OBJECT TYPE │ TOTAL │\n"
       "├───────────┼─────────────┼───────┤\n"
       "│ project-a │             │       │\n"
       "│           │ unknown     │ 3     │\n"
       "└───────────┴─────────────┴───────┘"},
      {"a namespace one character short of fitting the title leaves one character on the second line",
       {{"project-number16", ObjectType::PVCsToBackup, 1}},
       kBackupTitle,
       kVolumeHeader,
       "┌───────────────────────────────────────────┐\n"
       "│ Stats on backup PVC by project's namespac │\n"
       "│ e                                         │\n"
       "├──────────────────┬────────────────┬───────┤\n"
       "│ NAMESPACE        │ ACTION         │ TOTAL │\n"
       "├──────────────────┼────────────────┼───────┤\n"
       "│ project-number16 │                │       │\n"
       "│                  │ PVCs to backup │ 1     │\n"
       "└──────────────────┴────────────────┴───────┘"},
      {"a title exactly as wide as the table takes one line and no empty second line",
       {{"project-seventeen", ObjectType::PVCsToBackup, 1}},
       kBackupTitle,
       kVolumeHeader,
       "┌────────────────────────────────────────────┐\n"
       "│ Stats on backup PVC by project's namespace │\n"
       "├───────────────────┬────────────────┬───────┤\n"
       "│ NAMESPACE         │ ACTION         │ TOTAL │\n"
       "├───────────────────┼────────────────┼───────┤\n"
       "│ project-seventeen │                │       │\n"
       "│                   │ PVCs to backup │ 1     │\n"
       "└───────────────────┴────────────────┴───────┘"},
      {"a long namespace widens the table; the title fits on one line, padded",
       {{"project-twenty-four-long", ObjectType::PVCsToBackup, 1}},
       kBackupTitle,
       kVolumeHeader,
       "┌───────────────────────────────────────────────────┐\n"
       "│ Stats on backup PVC by project's namespace        │\n"
       "├──────────────────────────┬────────────────┬───────┤\n"
       "│ NAMESPACE                │ ACTION         │ TOTAL │\n"
       "├──────────────────────────┼────────────────┼───────┤\n"
       "│ project-twenty-four-long │                │       │\n"
       "│                          │ PVCs to backup │ 1     │\n"
       "└──────────────────────────┴────────────────┴───────┘"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupCountByObject record = recordOf(c.calls);
    // The groups stay empty here: the rows must come from the record, the title and header from
    // the table passed in.
    EXPECT_EQ(record.buildAndRenderStats(TextTable{.title = c.title, .header = c.header, .groups = {}}),
              c.expected);
  }
}

// The four displays print the same record and differ only in the title cut
// at 34 characters (the pieces of the restore titles end in a space that is
// stripped before padding) and in the header of the first two columns.
TEST(StatsDisplay, WritesTheTableAndOneLineFeedToStandardOutput) {
  const struct {
    std::string name;
    // A pointer to a const member function, so that one loop can run the four displays on the same
    // const record.
    void (BackupCountByObject::*display)() const;
    std::string titleLines;
    std::string headerLine;
  } cases[] = {
      {"DisplayBackupPVCStats", &BackupCountByObject::DisplayBackupPVCStats,
       "│ Stats on backup PVC by project's n │\n"
       "│ amespace                           │\n",
       "│ NAMESPACE │ ACTION         │ TOTAL │\n"},
      {"DisplayRestorePVCStats", &BackupCountByObject::DisplayRestorePVCStats,
       "│ Stats on restore PVC by project's  │\n"
       "│ namespace                          │\n",
       "│ NAMESPACE │ ACTION         │ TOTAL │\n"},
      {"DisplayBackupStats", &BackupCountByObject::DisplayBackupStats,
       "│ Stats on backup objects (without a │\n"
       "│ pp's PVC)                          │\n",
       "│ SOURCE    │ OBJECT TYPE    │ TOTAL │\n"},
      {"DisplayRestoreStats", &BackupCountByObject::DisplayRestoreStats,
       "│ Stats on restore objects (without  │\n"
       "│ app's PVC)                         │\n",
       "│ SOURCE    │ OBJECT TYPE    │ TOTAL │\n"},
  };
  // Its one kind, PVCs to backup, is wider than either second header, so the column widths and the
  // border lines are the same in each case.
  const BackupCountByObject record = recordOf({{"project-a", ObjectType::PVCsToBackup, 2}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FdCapture out(STDOUT_FILENO);
    (record.*c.display)();
    EXPECT_EQ(out.text(), "┌────────────────────────────────────┐\n" + c.titleLines +
                              "├───────────┬────────────────┬───────┤\n" + c.headerLine +
                              "├───────────┼────────────────┼───────┤\n"
                              "│ project-a │                │       │\n"
                              "│           │ PVCs to backup │ 2     │\n"
                              "└───────────┴────────────────┴───────┘\n");
  }
}

// Compares the two halves of the output instead of a full table. An odd length is ruled out first,
// as it could not be the same text twice.
TEST(StatsDisplay, PrintsTheSameCountsWhenCalledTwice) {
  const BackupCountByObject record = recordOf({{"project-a", ObjectType::PodsToKill, 1}});
  test::FdCapture out(STDOUT_FILENO);
  record.DisplayBackupPVCStats();
  record.DisplayBackupPVCStats();
  const std::string text = out.text();
  ASSERT_EQ(text.size() % 2, 0u);
  EXPECT_EQ(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  // Two empty outputs would pass both checks above; this row shows that a table was printed.
  EXPECT_NE(text.find("│           │ Pods to kill │ 1     │\n"), std::string::npos) << text;
}

// Without a flush first, text still held by stdio (an unfinished line stays
// there whatever the buffering) would come out after the table although it
// was printed before it.
TEST(StatsDisplay, ComesAfterWhatWasPrintedThroughStdioBefore) {
  const BackupCountByObject record;
  test::FdCapture out(STDOUT_FILENO);
  // Written after the capture begins and without a line feed, so that line buffering does not push
  // it out by itself.
  std::fputs("unfinished line ", stdout);
  record.DisplayBackupPVCStats();
  EXPECT_TRUE(out.text().starts_with("unfinished line ┌")) << out.text();
}

// Puts a descriptor opened for reading in the place of standard output, so that a write fails with
// EBADF, and checks that the display returns and leaves the counts as they were.
TEST(StatsDisplay, IgnoresAFailedWrite) {
  const BackupCountByObject record = recordOf({{"project-a", ObjectType::PVCsToBackup, 2}});
  const int readOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  const int saved = dup(STDOUT_FILENO);
  // Text that stdio holds at this point belongs to the real output. Left in the buffer, it could
  // be flushed into the read-only descriptor and lost.
  std::fflush(stdout);
  dup2(readOnly, STDOUT_FILENO);
  record.DisplayBackupPVCStats();  // returns although every write fails
  // Restored before the check below, so that a failure message can reach the real output.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(readOnly);
  EXPECT_EQ(record.backupCountByObjectType.at("project-a").at("PVCs to backup"), 2);
}

}  // namespace
}  // namespace vrk::stats
