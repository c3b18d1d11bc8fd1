// A backup replaces a namespace's earlier copy only once it is complete.
// The copy itself is acted out; the file commands around it run for real
// in a temporary folder.
#include "volume/staged_backup.h"

#include "volume/copy_verification.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "support/connection_support.h"
#include "support/outcome.h"
#include "support/recording_runner.h"
#include "volume/tree_listing.h"

namespace vrk::volume {
namespace {

using test::outcome;

namespace fs = std::filesystem;
using namespace std::string_literals;

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream in(entry.path());
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

class StagedBackup : public ::testing::Test {
 protected:
  // The copy writes what the archive would hold below tar's -C folder,
  // then ends with end; file commands really run.
  Status act(const Pipeline& pipeline, const Status& end) {
    if (!test::isCopy(pipeline)) return real_.run(pipeline);
    const fs::path target = pipeline[1].back();
    put(target / "mnt/projects-pvc/team-a/data-0/new.txt", "new");
    put(target / "mnt/projects-pvc/team-a/logs/.hidden", "h");
    return end;
  }

  Status backup(test::RecordingRunner& runner) {
    const BackupTarget target{"team-a",
                              "transfer",
                              {"mnt/projects-pvc/team-a/data-0", "mnt/projects-pvc/team-a/logs"},
                              "mnt/projects-pvc/team-a",
                              local_};
    return stagedBackup(target, CopyHost{Elevation::none, "/kube/config"}, runner, logger_);
  }

  // The pod's listing: what the copy staged, as a good copy would give it;
  // the host's listing is the real find's.
  test::RecordingRunner::Output podListing() {
    return [this](const Argv& argv) -> Result<std::string> {
      if (test::isHostListing(argv)) return real_.capture(argv);
      if (test::isPodDigests(argv)) return test::podDigestsUnder(staging_, argv);
      const std::vector<std::string> roots(argv.end() - 4, argv.end() - 2);
      auto listing = listLocalTree(staging_, roots);
      if (!listing) return std::unexpected(listing.error());
      return test::findOutput(*listing);
    };
  }

  std::vector<std::string> lines(const test::RecordingRunner& runner) const {
    std::vector<std::string> out;
    for (const auto& pipeline : runner.runs) out.push_back(pipelineLine(pipeline));
    return out;
  }

  test::TempDir dir_;
  std::string parent_ = (dir_.path() / "mnt/projects-pvc").string();
  std::string local_ = parent_ + "/team-a";
  std::string staging_ = parent_ + "/.team-a.staging";
  std::string previous_ = parent_ + "/.team-a.previous";
  std::shared_ptr<test::CapturingLogger> logger_ = std::make_shared<test::CapturingLogger>();
  host::ProcessRunner real_;
};

// The copy with the record of its digests (cksum's CRC-32 and size of each
// file, named as in the pod), in whichever order find took the files.
const std::map<std::string, std::string> newCopy = {
    {"data-0/", ""}, {"data-0/new.txt", "new"}, {"logs/", ""}, {"logs/.hidden", "h"}};
const std::string recordHeader = std::string(digestRecordHeader) + '\0';
const std::string newDigest = "4257014764 3 mnt/projects-pvc/team-a/data-0/new.txt\0"s;
const std::string hiddenDigest = "278133616 1 mnt/projects-pvc/team-a/logs/.hidden\0"s;

// The copy's files but its record, which the test takes apart: empty when
// the record is not the copy's.
std::map<std::string, std::string> withoutRecord(std::map<std::string, std::string> copy) {
  const auto record = copy.extract(std::string(digestRecordName));
  if (record.empty()) return {};
  const std::string& text = record.mapped();
  if (text != recordHeader + newDigest + hiddenDigest && text != recordHeader + hiddenDigest + newDigest)
    return {};
  return copy;
}

TEST_F(StagedBackup, AFirstCopyIsMovedIntoPlace) {
  test::RecordingRunner runner([&](std::size_t, const Pipeline& p) { return act(p, {}); }, podListing());
  ASSERT_EQ(outcome(backup(runner)), "ok");
  EXPECT_EQ(lines(runner),
            (std::vector<std::string>{
                "mkdir -m 0700 -- " + staging_ + " " + staging_ + "/mnt " + staging_ + "/mnt/projects-pvc " +
                    staging_ + "/mnt/projects-pvc/team-a",
                "kubectl exec --kubeconfig /kube/config -n team-a transfer -c main -- tar cf - "
                "--format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
                "--numeric-owner --sparse --blocking-factor=2048 "
                "mnt/projects-pvc/team-a/data-0 mnt/projects-pvc/team-a/logs | tar xfv - "
                "--format=posix --xattrs '--xattrs-include=*' --xattrs-exclude=security.selinux --acls "
                "--same-owner "
                "--numeric-owner --blocking-factor=2048 -C " +
                    staging_,
                "dd " + runner.runs.at(2).at(0).at(1) + " of=" + staging_ +
                    "/mnt/projects-pvc/team-a/.vrkctl-digests conv=fsync status=none",
                "sync -- " + staging_ + "/mnt/projects-pvc/team-a",
                "mv -T -- " + staging_ + "/mnt/projects-pvc/team-a " + local_,
                "rm -rf -- " + staging_,
            }));
  EXPECT_EQ(withoutRecord(tree(local_)), newCopy);
  EXPECT_EQ(tree(parent_).size(), tree(local_).size() + 1) << "nothing beside the namespace's copy";
  // Closed to other users: the folders the tool made on the way, and the
  // namespace's folder it made in the staging folder.
  for (const std::string& made : {parent_, local_}) {
    EXPECT_EQ(fs::status(made).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << made;
  }
}

// Extracting over the earlier copy would keep files deleted since.
TEST_F(StagedBackup, ALaterCopyReplacesTheEarlierOneWhole) {
  put(local_ + "/data-0/deleted-since.txt", "old");
  put(local_ + "/gone-claim/file", "old");
  test::RecordingRunner runner([&](std::size_t, const Pipeline& p) { return act(p, {}); }, podListing());
  ASSERT_EQ(outcome(backup(runner)), "ok");
  EXPECT_EQ(withoutRecord(tree(local_)), newCopy);
  const auto all = lines(runner);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[4], "mv -T -- " + local_ + " " + previous_);
  EXPECT_EQ(all[5], "mv -T -- " + staging_ + "/mnt/projects-pvc/team-a " + local_);
  EXPECT_EQ(all[6], "rm -rf -- " + previous_);
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_FALSE(fs::exists(staging_));
}

// A copy cut short by a failure or an interruption leaves the earlier copy
// exactly as it was and no staging folder.
TEST_F(StagedBackup, AFailedOrInterruptedCopyLeavesTheEarlierCopyUntouched) {
  for (bool interrupted : {false, true}) {
    put(local_ + "/data-0/kept.txt", "earlier");
    const auto before = tree(local_);
    std::string copyError;
    test::RecordingRunner runner([&](std::size_t, const Pipeline& p) -> Status {
      const Status end = interrupted ? test::interruptedBySigint(p) : fail("tar xfv ...: exit status 2");
      if (test::isCopy(p)) copyError = end.error().message();
      return act(p, end);
    });
    EXPECT_EQ(outcome(backup(runner)), copyError);
    EXPECT_EQ(tree(local_), before);
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_EQ(lines(runner).back(), "rm -rf -- " + staging_);
    for (const auto& line : lines(runner)) EXPECT_EQ(line.find("mv "), std::string::npos) << line;
    for (const auto& message : logger_->messages()) EXPECT_NE(message, "Command successfully executed !");
  }
}

// A copy that every command reported as a success but whose listings
// differ (the exec stream was cut at a file boundary) is a failed copy.
TEST_F(StagedBackup, ACopyThatFailsVerificationLeavesTheEarlierCopyUntouched) {
  put(local_ + "/data-0/kept.txt", "earlier");
  const auto before = tree(local_);
  test::RecordingRunner runner([&](std::size_t, const Pipeline& p) { return act(p, {}); },
                               [&](const Argv& argv) -> Result<std::string> {
                                 auto listing = *podListing()(argv);
                                 if (test::isHostListing(argv)) return listing;
                                 const std::string lost = "f 644 0 0 4 1.0 mnt/projects-pvc/team-a/logs/lost";
                                 return listing + lost + std::string(2, '\0');
                               });
  EXPECT_EQ(
      outcome(backup(runner)),
      R"(verification of team-a failed: "mnt/projects-pvc/team-a/logs/lost": missing on the destination )"
      "(source 5 entries, 8 B; destination 4 entries, 4 B)");
  EXPECT_EQ(tree(local_), before);
  EXPECT_FALSE(fs::exists(staging_));
  for (const auto& line : lines(runner)) EXPECT_EQ(line.find("mv "), std::string::npos) << line;
  // The pod's listing held through the copy, the host's, then each once
  // more to name the difference.
  ASSERT_EQ(runner.captures.size(), 4u);
  EXPECT_EQ(runner.captures[0], runner.holds.at(0));
  EXPECT_EQ(runner.captures[2], runner.holds.at(0));
  EXPECT_EQ(runner.captures[1].front(), "find");
  EXPECT_EQ(runner.captures[3], runner.captures[1]);
}

// A copy whose listings agree but one of whose files' content differs from
// the pod's (a byte changed on the way) fails naming the file, and the
// earlier copy and its record stay.
TEST_F(StagedBackup, ACopyWhoseContentDiffersLeavesTheEarlierCopyUntouched) {
  put(local_ + "/data-0/kept.txt", "earlier");
  put(local_ + "/" + std::string(digestRecordName), "the earlier copy's record");
  const auto before = tree(local_);
  test::RecordingRunner runner([&](std::size_t, const Pipeline& p) { return act(p, {}); },
                               [&](const Argv& argv) -> Result<std::string> {
                                 auto output = podListing()(argv);
                                 if (!output || !test::isPodDigests(argv)) return output;
                                 const std::size_t at = output->find("4257014764");
                                 if (at != std::string::npos) output->replace(at, 10, "4257014765");
                                 return output;
                               });
  EXPECT_EQ(
      outcome(backup(runner)),
      R"(verification of the content of team-a failed: "mnt/projects-pvc/team-a/data-0/new.txt": content )"
      "differs: cksum 4257014765 3 on the source, cksum 4257014764 3 on the destination (source 2 files, 4 "
      "B; "
      "destination 2 files, 4 B)");
  EXPECT_EQ(tree(local_), before);
  EXPECT_FALSE(fs::exists(staging_));
  for (const auto& line : lines(runner)) EXPECT_EQ(line.find("mv "), std::string::npos) << line;
}

// A run killed between moving the earlier copy aside and moving the new one
// in left the earlier copy beside the namespace's place, and maybe a
// staging folder: the next run puts the earlier copy back first.
TEST_F(StagedBackup, AnEarlierCopyLeftAsideIsPutBackFirst) {
  put(previous_ + "/data-0/earlier.txt", "earlier");
  put(staging_ + "/mnt/projects-pvc/team-a/data-0/half", "half");
  test::RecordingRunner runner(
      [&](std::size_t, const Pipeline& p) {
        return act(p, test::isCopy(p) ? fail("kubectl ...: exit status 1") : Status{});
      },
      podListing());
  EXPECT_EQ(outcome(backup(runner)), "kubectl ...: exit status 1");
  const auto all = lines(runner);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "mv -T -- " + previous_ + " " + local_);
  EXPECT_EQ(all[1], "rm -rf -- " + staging_);
  EXPECT_EQ(tree(local_),
            (std::map<std::string, std::string>{{"data-0/", ""}, {"data-0/earlier.txt", "earlier"}}));
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_FALSE(fs::exists(staging_));
}

}  // namespace
}  // namespace vrk::volume
