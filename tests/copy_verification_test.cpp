// Each copy with its check, through the recording runner: the copy does
// nothing, the pod's listing is canned, the host's is taken from a
// temporary folder.
#include "volume/copy_verification.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/connection_support.h"
#include "support/outcome.h"
#include "support/recording_runner.h"

namespace vrk::volume {
namespace {

using test::outcome;

namespace fs = std::filesystem;

constexpr char claimRoot[] = "mnt/projects-pvc/team-a/data";

const Pipeline copy = {{"tar", "cf", "-"}, {"tar", "xf", "-"}};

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

  // Copies and verifies with the pod's find printing podListing.
  Status verify(const TreeListing& podListing, CopyDirection direction,
                test::RecordingRunner::Behaviour copying = nullptr) {
    runner_ = std::make_unique<test::RecordingRunner>(
        std::move(copying),
        [podListing](const Argv&) -> Result<std::string> { return test::findOutput(podListing); });
    return copyVerified(copy, trees(), direction, CopyHost{Elevation::none, "/kube/config"}, *runner_,
                        logger_);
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
      {"a good copy", same, CopyDirection::toHost, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(verify(c.pod, c.direction)), c.outcome) << c.name;
}

// With --debug the listing command shows as the copies do (its words
// exactly), after the copy's success although it was started before the
// copy; a good copy ends with one info line for the namespace.
TEST_F(CopyVerification, HoldsTheListingThroughTheCopyAndLogsItAfter) {
  std::size_t heldDuringCopy = 0;
  const auto copying = [&](std::size_t, const Pipeline&) -> Status {
    heldDuringCopy = runner_->holds.size();
    return {};
  };
  ASSERT_EQ(outcome(verify(local(), CopyDirection::toHost, copying)), "ok");
  EXPECT_EQ(heldDuringCopy, 1u);
  ASSERT_EQ(runner_->holds.size(), 1u);
  EXPECT_EQ(runner_->captures, runner_->holds) << "the listing read is the one held";
  EXPECT_EQ(runner_->runs, std::vector<Pipeline>{copy});
  EXPECT_EQ(
      logger_->messages(),
      (std::vector<std::string>{
          "Execute command tar cf - | tar xf -",
          "Command successfully executed !",
          "Execute command kubectl exec --kubeconfig /kube/config -i -n team-a transfer -c main -- sh -c "
          "'cat >/dev/null && exec \"$@\"' sh find " +
              std::string(claimRoot) + " -printf '%y %m %U %G %s %T@ %p\\0%l\\0'",
          "Verified 5 entries, 1.5 KiB in team-a",
      }));
}

// A copy that fails is not verified: its error stands, and the listing
// held for it is dropped unread.
TEST_F(CopyVerification, AFailedCopyIsNotListed) {
  const auto failing = [](std::size_t, const Pipeline&) -> Status { return fail("tar xf -: exit status 2"); };
  EXPECT_EQ(outcome(verify(local(), CopyDirection::toPod, failing)), "tar xf -: exit status 2");
  EXPECT_EQ(runner_->holds.size(), 1u);
  EXPECT_TRUE(runner_->captures.empty());
  EXPECT_EQ(logger_->messages(), std::vector<std::string>{"Execute command tar cf - | tar xf -"});
}

// A listing that cannot be taken or read fails the copy too.
TEST_F(CopyVerification, AListingThatFailsFailsTheCopy) {
  test::RecordingRunner failing(
      nullptr, [](const Argv&) -> Result<std::string> { return fail("kubectl exec ...: exit status 1"); });
  test::RecordingRunner garbled(
      nullptr, [](const Argv&) -> Result<std::string> { return std::string("f 644 0 0 10 1.5 cut", 20); });
  const CopyHost host{Elevation::none, ""};
  EXPECT_EQ(outcome(copyVerified(copy, trees(), CopyDirection::toHost, host, failing, logger_)),
            "kubectl exec ...: exit status 1");
  EXPECT_EQ(outcome(copyVerified(copy, trees(), CopyDirection::toHost, host, garbled, logger_)),
            "listing of team-a in pod transfer: listing cut after \"f 644 0 0 10 1.5 cut\"");
}

}  // namespace
}  // namespace vrk::volume
