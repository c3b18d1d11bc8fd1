// Each copy with its check, through the recording runner: the copy does
// nothing, the pod's listing is canned, the host's is taken from a
// temporary folder by the real find.
#include "volume/copy_verification.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "host/shell_quote.h"
#include "support/connection_support.h"
#include "support/outcome.h"
#include "support/recording_runner.h"
#include "volume/content_digests.h"

namespace vrk::volume {
namespace {

using test::outcome;

namespace fs = std::filesystem;

constexpr char podDir[] = "mnt/projects-pvc/team-a";
constexpr char claimRoot[] = "mnt/projects-pvc/team-a/data";

enum class CopyDirection { toHost, toPod };

const Pipeline copy = {{"tar", "cf", "-"}, {"tar", "xf", "-"}};
const CopyHost host{Elevation::none, "/kube/config"};

// A socket of the canned pod listing: tar leaves sockets behind.
TreeEntry socketEntry() {
  TreeEntry entry;
  entry.path = std::string(claimRoot) + "/mongodb-27017.sock";
  entry.type = 's';
  entry.mode = 0700;
  return entry;
}

class CopyVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base() / claimRoot / "sub");
    std::ofstream(base() / claimRoot / "a") << std::string(1536, 'a');
    std::ofstream(base() / claimRoot / "sub/b") << "0123456789";
    std::ofstream(base() / claimRoot / "sub/c");
  }

  fs::path base() const { return dir_.path(); }
  TreeListing local() const { return *listLocalTree(base(), {claimRoot}); }

  // A runner whose pod listing prints podListing, whose pod digests are
  // those of the files below base() (changed by podDigests when given) and
  // whose host commands are the real ones.
  void useRunner(const TreeListing& podListing, test::RecordingRunner::Behaviour copying = nullptr,
                 std::function<std::string(std::string)> podDigests = {}) {
    runner_ = std::make_unique<test::RecordingRunner>(
        std::move(copying), [this, podListing, podDigests](const Argv& argv) -> Result<std::string> {
          if (argv.front() == "find" || argv.front() == "cat") return host::ProcessRunner().capture(argv);
          if (test::isPodDigests(argv)) {
            auto digests = test::podDigestsUnder(base(), argv);
            if (digests && podDigests) return podDigests(*digests);
            return digests;
          }
          return test::findOutput(podListing);
        });
  }

  Result<LocalCopy> localCopy() {
    return listLocalCopy((base() / podDir).string(), podDir, host, *runner_, logger_);
  }

  Status verify(const TreeListing& podListing, CopyDirection direction,
                test::RecordingRunner::Behaviour copying = nullptr,
                std::function<std::string(std::string)> podDigests = {}) {
    useRunner(podListing, std::move(copying), std::move(podDigests));
    if (direction == CopyDirection::toHost) {
      auto copied = backupVerified(copy, trees(), host, *runner_, logger_);
      if (!copied) return std::unexpected(copied.error());
      return {};
    }
    auto listed = localCopy();
    if (!listed) return std::unexpected(listed.error());
    return restoreVerified(copy, trees(), *listed, host, *runner_, logger_);
  }

  CopiedTrees trees() const { return {"team-a", "transfer", {claimRoot}, base().string()}; }

  test::TempDir dir_;
  std::unique_ptr<test::RecordingRunner> runner_;
  std::shared_ptr<test::CapturingLogger> logger_ = std::make_shared<test::CapturingLogger>();
};

// The first differing path in path order, what differs, and both sides'
// counts; the direction says which side is the source.
TEST_F(CopyVerification, ADifferenceFailsTheCopyNamingThePathAndTheCounts) {
  const TreeListing same = local();
  TreeListing shorter = same;
  shorter.entries.erase(shorter.entries.begin() + 3);  // sub/b
  TreeListing cutFile = same;
  cutFile.entries[1].size = 512;  // a
  TreeListing otherOwner = same;
  otherOwner.entries[4].uid = 1000;  // sub/c
  TreeListing withFifo = same;
  withFifo.entries.push_back(socketEntry());
  withFifo.entries.back().path = std::string(claimRoot) + "/fifo";
  withFifo.entries.back().type = 'p';
  struct Case {
    const char* name;
    const TreeListing& pod;
    CopyDirection direction;
    std::string outcome;
  };
  const Case cases[] = {
      {"a backup that lost a file", shorter, CopyDirection::toHost,
       R"(verification of team-a failed: "mnt/projects-pvc/team-a/data/sub/b": not on the source )"
       "(source 4 entries, 1.5 KiB; destination 5 entries, 1.5 KiB)"},
      {"a restore that lost a file", shorter, CopyDirection::toPod,
       R"(verification of team-a failed: "mnt/projects-pvc/team-a/data/sub/b": missing on the destination )"
       "(source 5 entries, 1.5 KiB; destination 4 entries, 1.5 KiB)"},
      {"a file cut short", cutFile, CopyDirection::toPod,
       R"(verification of team-a failed: "mnt/projects-pvc/team-a/data/a": size 1536 on the source, 512 on )"
       "the destination (source 5 entries, 1.5 KiB; destination 5 entries, 522 B)"},
      {"an owner", otherOwner, CopyDirection::toHost,
       R"(verification of team-a failed: "mnt/projects-pvc/team-a/data/sub/c": owner 1000 on the source, 0 on )"
       "the destination (source 5 entries, 1.5 KiB; destination 5 entries, 1.5 KiB)"},
      {"a FIFO that did not arrive", withFifo, CopyDirection::toHost,
       R"(verification of team-a failed: "mnt/projects-pvc/team-a/data/fifo": missing on the destination )"
       "(source 6 entries, 1.5 KiB; destination 5 entries, 1.5 KiB)"},
      {"a good backup", same, CopyDirection::toHost, "ok"},
      {"a good restore", same, CopyDirection::toPod, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(verify(c.pod, c.direction)), c.outcome) << c.name;
}

// tar cannot archive a socket: one left in a claim is not on the host after
// a good backup, which says so instead of failing.
TEST_F(CopyVerification, SocketsAreLeftOutAndCounted) {
  TreeListing withSocket = local();
  withSocket.entries.push_back(socketEntry());
  ASSERT_EQ(outcome(verify(withSocket, CopyDirection::toHost)), "ok");
  const auto messages = logger_->messages();
  EXPECT_NE(std::ranges::find(messages, "Verified 5 entries, 1.5 KiB in team-a; 1 socket not copied"),
            messages.end());
}

// With --debug the listing commands show as the copies do (their words
// exactly): the pod's after the copy's success although it was started
// before the copy, then the host's; a good copy ends with one info line for
// the namespace's listing and one for its content: the pod's digests are
// taken while the copy runs, the host's from the moment it is in place
// (one command: the claim is too small to be cut into shares).
TEST_F(CopyVerification, HoldsThePodListingThroughTheCopyAndLogsItAfter) {
  std::size_t heldDuringCopy = 0;
  const auto copying = [&](std::size_t, const Pipeline&) -> Status {
    heldDuringCopy = runner_->holds.size();
    return {};
  };
  ASSERT_EQ(outcome(verify(local(), CopyDirection::toHost, copying)), "ok");
  EXPECT_EQ(heldDuringCopy, 2u);
  ASSERT_EQ(runner_->holds.size(), 3u) << "the host's digests are held once the copy is in place";
  ASSERT_EQ(runner_->captures.size(), 4u);
  EXPECT_EQ(runner_->captures[0], runner_->holds[0]) << "the pod's listing read is the one held";
  EXPECT_EQ(runner_->captures[2], runner_->holds[1]) << "the pod's digests read are the ones held";
  EXPECT_EQ(runner_->captures[3], runner_->holds[2]) << "the host's digests read are the ones held";
  EXPECT_EQ(runner_->runs, std::vector<Pipeline>{copy});
  const std::string hostRoot = fs::absolute(base()).lexically_normal().string();
  EXPECT_EQ(
      logger_->messages(),
      (std::vector<std::string>{
          "Execute command tar cf - | tar xf -",
          "Command successfully executed !",
          "Execute command kubectl exec --kubeconfig /kube/config -n team-a transfer -c main -- find " +
              std::string(claimRoot) + " -printf '%y %m %U %G %s %T@ %p\\0%l\\0'",
          "Execute command find " + host::shellQuote(hostRoot + "/" + claimRoot) +
              " -type f -exec cksum -z '{}' +",
          "Execute command find " + host::shellQuote(hostRoot) + " -printf '%y %m %U %G %s %T@ %p\\0%l\\0'",
          "Verified 5 entries, 1.5 KiB in team-a",
          "Execute command kubectl exec --kubeconfig /kube/config -n team-a transfer -c main -- find " +
              std::string(claimRoot) + " -type f -exec cksum -z '{}' +",
          "Verified the content of 3 files, 1.5 KiB in team-a",
      }));
}

// A backup puts in place nothing but the claims it copied and checked:
// whatever else the archive held (from a transfer image that adds members)
// fails the copy, named, wherever tar put it.
TEST_F(CopyVerification, ABackupTakesNothingBesideTheClaimsItCopied) {
  const struct {
    const char* name;
    fs::path extra;  // a file the archive held
    fs::path named;  // the first path the error names, and what goes afterwards
  } cases[] = {
      {"beside the claims", fs::path(podDir) / "extra", fs::path(podDir) / "extra"},
      {"at the top", "stray", "stray"},
      {"in another phase's folder", "mnt/vrk/ns/claim", "mnt/vrk"},
  };
  for (const auto& c : cases) {
    fs::create_directories((base() / c.extra).parent_path());
    std::ofstream(base() / c.extra) << "not copied from a claim";
    const std::string result = outcome(verify(local(), CopyDirection::toHost));
    EXPECT_TRUE(result.starts_with(std::string("verification of team-a failed: \"")
                                       .append(c.named.string())
                                       .append("\": not on the source")))
        << c.name << ": " << result;
    fs::remove_all(base() / c.named);
  }
  EXPECT_EQ(outcome(verify(local(), CopyDirection::toHost)), "ok")
      << "the folders tar made on its way count not";
}

// A restore of some of the claims of a copy: the copy is listed whole (the
// manifest describes it so), and what goes to the pod, and is checked
// there, is the part of the claims restored.
TEST_F(CopyVerification, ARestoreOfSomeClaimsCopiesAndChecksOnlyTheirPart) {
  const std::string other = std::string(podDir) + "/other";
  fs::create_directories(base() / other);
  std::ofstream(base() / other / "f") << "another claim's copy";
  useRunner(local());
  auto listed = listLocalCopy((base() / podDir).string(), podDir, host, *runner_, logger_,
                              std::set<std::string>{"data", "gone"});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->roots, (std::vector<std::string>{claimRoot, other}));
  EXPECT_EQ(listed->summary.entries(), 7u);
  EXPECT_EQ(listed->restored, std::vector<std::string>{claimRoot});
  EXPECT_EQ(listed->restoredSummary.entries(), 5u);
  EXPECT_TRUE(listed->restores(std::string(claimRoot) + "/sub/b"));
  EXPECT_FALSE(listed->restores(other + "/f"));
  // The pod holds the restored claim only, which is a good restore.
  EXPECT_EQ(outcome(restoreVerified(copy, trees(), *listed, host, *runner_, logger_)), "ok");
}

// A restore lists its local copy before anything happens in the cluster:
// the claims' copies at the top of the folder are the roots of the pod's
// listing, and only the pod is listed after the copy.
TEST_F(CopyVerification, ARestoreListsItsLocalCopyFirst) {
  useRunner(local());
  auto listed = localCopy();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->roots, std::vector<std::string>{claimRoot});
  EXPECT_EQ(listed->summary.entries(), 5u);
  EXPECT_EQ(runner_->captures.size(), 1u);
  ASSERT_EQ(outcome(restoreVerified(copy, trees(), *listed, host, *runner_, logger_)), "ok");
  EXPECT_EQ(std::ranges::count(runner_->captures, runner_->captures[0]), 1)
      << "the local copy is not listed again";
  const auto messages = logger_->messages();
  EXPECT_NE(std::ranges::find(messages, "Verified 5 entries, 1.5 KiB in team-a"), messages.end());
  EXPECT_EQ(messages.back(), "Verified the content of 3 files, 1.5 KiB in team-a");
}

// The backup's record of the copy's digests, as the backup writes it.
void writeRecord(const fs::path& folder) {
  auto printed = host::ProcessRunner().capture(digestCommand({(folder / "data").string()}));
  ASSERT_TRUE(printed) << printed.error().message();
  std::string record = std::string(digestRecordHeader) + '\0';
  DigestReader reader(
      [&](const FileDigest& file) -> Status {
        record += digestRecord(file);
        return {};
      },
      {folder.string(), podDir});
  ASSERT_TRUE(reader.write(*printed));
  std::ofstream(folder / digestRecordName) << record;
}

// A copy with the backup's record of its digests: the record is no claim's
// copy, a file changed in place since (its size kept) fails the check that
// comes before the restore touches anything, and a restore whose pod holds
// other content than the record fails after the copy; each names the file.
TEST_F(CopyVerification, TheRecordOfTheDigestsChecksTheCopyAndThePod) {
  writeRecord(base() / podDir);
  useRunner(local());
  auto listed = localCopy();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->recorded);
  EXPECT_EQ(listed->roots, std::vector<std::string>{claimRoot});
  EXPECT_EQ(listed->summary.entries(), 5u) << "the record is not part of the copy";
  EXPECT_EQ(outcome(checkLocalContent("team-a", *listed, host, *runner_, logger_)), "ok");
  EXPECT_EQ(logger_->messages().back(), "Checked the content of 3 files, 1.5 KiB in " +
                                            (base() / podDir).string() + " against the backup's record");

  useRunner(local(), nullptr, [](const std::string& digests) {
    const std::size_t blank = digests.find(' ');
    return std::to_string(std::stoul(digests.substr(0, blank)) ^ 1) + digests.substr(blank);
  });
  const std::string result = outcome(restoreVerified(copy, trees(), *listed, host, *runner_, logger_));
  EXPECT_TRUE(
      result.starts_with("verification of the content of team-a failed: \"" + std::string(claimRoot) + "/"))
      << result;
  EXPECT_NE(result.find("\": content differs: cksum "), std::string::npos) << result;

  std::ofstream(base() / claimRoot / "sub/b", std::ios::in | std::ios::out) << "9";
  EXPECT_EQ(fs::file_size(base() / claimRoot / "sub/b"), 10u);
  const std::string changed = outcome(checkLocalContent("team-a", *listed, host, *runner_, logger_));
  EXPECT_TRUE(changed.starts_with("cannot restore team-a: its copy in " + (base() / podDir).string() +
                                  " is not the one the backup made: \"" + std::string(claimRoot) +
                                  "/sub/b\": content differs: cksum "))
      << changed;
  EXPECT_NE(changed.find(" 10 in the backup's record, cksum "), std::string::npos) << changed;
}

// A local copy that cannot be listed is an error naming it, not an empty
// copy.
// Regression: times were compared in whole seconds, so a copy whose times
// lost their fractions (tar's default format keeps none) passed.
TEST_F(CopyVerification, ACopyThatLostTheFractionsOfItsTimesFails) {
  const struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (base() / claimRoot / "a").c_str(), times, 0), 0);
  TreeListing whole = local();
  for (TreeEntry& entry : whole.entries) entry.mtimeNanoseconds = 0;
  for (const CopyDirection direction : {CopyDirection::toHost, CopyDirection::toPod}) {
    const std::string result = outcome(verify(whole, direction));
    EXPECT_NE(result.find("/data/a\": modification time 1700000000."), std::string::npos) << result;
  }
}

// A manifest of an earlier version describes the copy by whole seconds:
// the local copy is summarised so as well, when asked, and only then.
TEST_F(CopyVerification, ALocalCopyIsSummarisedInWholeSecondsWhenAsked) {
  const struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (base() / claimRoot / "a").c_str(), times, 0), 0);
  useRunner(local());
  ListingSummary expected(TimePrecision::seconds);
  for (const TreeEntry& entry : local().entries) expected.add(entry);
  auto asked = listLocalCopy((base() / podDir).string(), podDir, host, *runner_, logger_, std::nullopt, true);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->summaryAt(TimePrecision::seconds).digest(), expected.digest());
  EXPECT_NE(asked->summaryAt(TimePrecision::nanoseconds).digest(), expected.digest());
  auto notAsked = localCopy();
  ASSERT_TRUE(notAsked) << notAsked.error().message();
  EXPECT_EQ(notAsked->wholeSeconds.entries(), 0u);
}

TEST_F(CopyVerification, ALocalCopyThatCannotBeListedIsAnError) {
  useRunner(local());
  const std::string missing = (base() / "elsewhere").string();
  const std::string result = outcome(listLocalCopy(missing, podDir, host, *runner_, logger_));
  EXPECT_TRUE(result.starts_with("cannot read the copy " + missing + ": ")) << result;
}

// A copy that fails is not verified: its error stands, and the listing
// held for it is dropped unread.
TEST_F(CopyVerification, AFailedCopyIsNotListed) {
  const auto failing = [](std::size_t, const Pipeline&) -> Status { return fail("tar xf -: exit status 2"); };
  EXPECT_EQ(outcome(verify(local(), CopyDirection::toHost, failing)), "tar xf -: exit status 2");
  EXPECT_EQ(runner_->holds.size(), 2u);
  EXPECT_TRUE(runner_->captures.empty());
  EXPECT_EQ(logger_->messages(), std::vector<std::string>{"Execute command tar cf - | tar xf -"});
}

// A listing that cannot be taken or read fails the copy too.
TEST_F(CopyVerification, AListingThatFailsFailsTheCopy) {
  test::RecordingRunner failing(
      nullptr, [](const Argv&) -> Result<std::string> { return fail("kubectl exec ...: exit status 1"); });
  test::RecordingRunner garbled(
      nullptr, [](const Argv&) -> Result<std::string> { return std::string("f 644 0 0 10 1.5 cut", 20); });
  EXPECT_EQ(outcome(backupVerified(copy, trees(), host, failing, logger_)),
            "listing of team-a in pod transfer: kubectl exec ...: exit status 1");
  EXPECT_EQ(outcome(backupVerified(copy, trees(), host, garbled, logger_)),
            "listing of team-a in pod transfer: listing cut after \"f 644 0 0 10 1.5 cut\"");
}

}  // namespace
}  // namespace vrk::volume
