// The backup's manifest: its text, what a backup run keeps in it around each
// swap, and reading it back. The keeper writes into a temporary backup path,
// with the real process runner for the writes through sudo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/process_runner.h"
#include "support/child_as_user.h"
#include "support/connection_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/read_file.h"
#include "volume/backup_manifest.h"
#include "volume/manifest_file.h"
#include "volume/manifest_keeper.h"

namespace vrk::volume {
namespace {

using test::TempDir;

constexpr TimePrecision seconds = TimePrecision::seconds;
constexpr TimePrecision nanoseconds = TimePrecision::nanoseconds;

// Mode, owner and time are the same for every entry made here, so two summaries differ only
// through the paths and sizes a test passes.
TreeEntry file(const std::string& path, std::uint64_t size) {
  TreeEntry entry;
  entry.type = 'f';
  entry.mode = 0644;
  entry.size = size;
  entry.mtime = 1700000000;
  entry.path = path;
  return entry;
}

// Uses the summary's default precision, which is the one that figures marked nanoseconds are
// matched against.
ListingSummary summaryOf(std::initializer_list<TreeEntry> entries) {
  ListingSummary summary;
  for (const TreeEntry& entry : entries) summary.add(entry);
  return summary;
}

// The two copies differ on purpose in what they hold: only team-alpha has an earlier copy, and
// only its current one has 7 entries, which the tests below rely on when they edit the text or
// index copies[1].
BackupManifest sample() {
  BackupManifest manifest;
  manifest.toolVersion = "0.1.0";
  manifest.kind = RunKind::project;
  manifest.started = "2026-12-17T20:00:00Z";
  manifest.ended = "2026-12-17T20:10:00Z";
  manifest.cluster = {"https://10.0.0.1:6443", "prod", "3f9c0d7e-uid"};
  manifest.copies.push_back(
      {.phase = "vrk",
       .ns = "dravix-common",
       .copy = {5, 1024, std::string(64, 'a'), "2026-12-17T20:05:00Z", {"vrk-backup"}, nanoseconds},
       .previous = {}});
  manifest.copies.push_back(
      {.phase = "projects-pvc",
       .ns = "team-alpha",
       .copy = {7, 2048, std::string(64, 'b'), "2026-12-17T20:09:00Z", {"data", "logs"}, nanoseconds},
       .previous = {CopyFigures{6, 10, std::string(64, 'c'), "2026-12-01T00:00:00Z", {"data"}, seconds}}});
  return manifest;
}

// Equal texts alone would not reveal a field that the writer leaves out, since it would be absent
// from both; the checks on single fields cover that.
TEST(BackupManifest, ItsTextReadsBackAsItWasWritten) {
  const BackupManifest manifest = sample();
  auto read = parseManifest(manifestText(manifest));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(manifestText(*read), manifestText(manifest));
  ASSERT_EQ(read->copies.size(), 2u);
  EXPECT_EQ(read->copies[1].copy.claims, (std::vector<std::string>{"data", "logs"}));
  ASSERT_EQ(read->copies[1].previous.size(), 1u);
  EXPECT_EQ(read->copies[1].previous[0].entries, 6u);
  EXPECT_EQ(read->kind, RunKind::project);
  EXPECT_EQ(read->cluster.identity, "3f9c0d7e-uid");
}

// Each edited case changes one value of a good text, so the refusal can only come from that value.
// Format 2 is what the tool writes; 0 and 3 lie on either side of the formats it reads, 1 and 2.
TEST(BackupManifest, TextThatIsNoManifestOfThisToolIsRefused) {
  const std::string good = manifestText(sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // If the text to replace is not there, find returns npos and replace throws, so a case that no
    // longer fits the manifest's layout fails instead of testing the unchanged text.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not JSON"},
      {"{}", "no fields"},
      {good.substr(0, good.size() / 2), "cut short"},
      {replaced("\"format\": 2", "\"format\": 3"), "a newer format"},
      {replaced("\"format\": 2", "\"format\": 0"), "no format"},
      {replaced("\"kind\": \"project\"", "\"kind\": \"weekly\""), "an unknown run kind"},
      {replaced("\"entries\": 7", "\"entries\": \"7\""), "a count as text"},
      {replaced("\"entries\": 7", "\"entries\": -7"), "a negative count"},
  };
  for (const auto& [text, what] : cases) EXPECT_FALSE(parseManifest(text)) << what;
}

// An entry is identified by phase and namespace together. The first put brings a new pair and
// makes three copies out of two; the second meets an existing pair, so its 9 entries take the
// place of the 5 and the count stays at three.
TEST(BackupManifest, PutReplacesTheNamespacesEntryAndFindTellsPhasesApart) {
  BackupManifest manifest = sample();
  manifest.put({.phase = "projects-pvc",
                .ns = "dravix-common",
                .copy = {1, 1, "d", "t", {}, nanoseconds},
                .previous = {}});
  manifest.put(
      {.phase = "vrk", .ns = "dravix-common", .copy = {9, 9, "e", "t", {}, nanoseconds}, .previous = {}});
  ASSERT_EQ(manifest.copies.size(), 3u);
  EXPECT_EQ(manifest.find("vrk", "dravix-common")->copy.entries, 9u);
  EXPECT_EQ(manifest.find("projects-pvc", "dravix-common")->copy.entries, 1u);
  manifest.remove("vrk", "dravix-common");
  EXPECT_EQ(manifest.find("vrk", "dravix-common"), nullptr);
}

// The last listing also has two files and 7 bytes, and differs only in a path, c for b; so only
// the digest can tell it apart. The one before it already differs in its count.
TEST(BackupManifest, FiguresMatchOnlyTheSameListing) {
  const ListingSummary listed = summaryOf({file("mnt/p/ns/data/a", 3), file("mnt/p/ns/data/b", 4)});
  const CopyFigures made{listed.entries(), listed.bytes(), listed.digest(), "t", {}, nanoseconds};
  EXPECT_TRUE(made.matches(listed));
  EXPECT_FALSE(made.matches(summaryOf({file("mnt/p/ns/data/a", 3)})));
  EXPECT_FALSE(made.matches(summaryOf({file("mnt/p/ns/data/a", 3), file("mnt/p/ns/data/c", 4)})));
}

// A manifest written before the times were carried whole (format 1, no
// "times") still reads, and its copies match the whole-second summary of
// the copy as it is listed now, never the one to the nanosecond.
TEST(BackupManifest, AnEarlierFormatDescribesCopiesByTheirWholeSeconds) {
  // The nanoseconds matter here: with zero in their place the test would not show that a
  // whole-second summary ignores them.
  TreeEntry exact = file("mnt/p/ns/data/a", 3);
  exact.mtimeNanoseconds = 123456789;
  ListingSummary wholeSeconds(TimePrecision::seconds);
  wholeSeconds.add(exact);
  // The older text is made from the current one by setting the format back and removing each
  // "times", in the earlier copies too.
  nlohmann::json earlier = nlohmann::json::parse(manifestText(sample()));
  earlier["format"] = 1;
  for (auto& copy : earlier["copies"]) {
    copy.erase("times");
    if (copy.contains("previous")) copy["previous"][0].erase("times");
  }
  auto& alpha = earlier["copies"][1];
  // The figures now describe the one file of 3 bytes, with the digest taken over whole seconds, so
  // that the match below has something real to meet.
  alpha["entries"] = 1, alpha["bytes"] = 3, alpha["digest"] = wholeSeconds.digest();

  auto read = parseManifest(earlier.dump());
  ASSERT_TRUE(read) << read.error().message();
  const NamespaceCopy& entry = *read->find("projects-pvc", "team-alpha");
  EXPECT_EQ(entry.copy.times, TimePrecision::seconds);
  EXPECT_EQ(entry.previous.at(0).times, TimePrecision::seconds);
  EXPECT_TRUE(entry.copy.matches(wholeSeconds));
  EXPECT_FALSE(entry.copy.matches(summaryOf({exact})));
  // The digest was taken over whole seconds and cannot be refined afterwards, so a rewrite in the
  // current format has to go on saying so.
  EXPECT_NE(manifestText(*read).find("\"times\": \"seconds\""), std::string::npos) << "kept when rewritten";
}

// ---- the file ----

class ManifestFile : public ::testing::Test {
 protected:
  HostTools tools{host::NewProcessRunner(), {.elevation = host::Elevation::none, .kubeconfig = ""}};
  logger::Logger logger = std::make_shared<test::CapturingLogger>();
  TempDir backupPath;

  // Reads the manifest back from disk. An error and an absent file both count as a test failure,
  // but an empty manifest is returned so that the caller can go on without dereferencing nothing.
  BackupManifest written() {
    auto read = readManifest(backupPath.path().string());
    EXPECT_TRUE(read && *read) << (read ? "no manifest" : read.error().message());
    return read && *read ? **read : BackupManifest();
  }

  // Stands for one run of the tool. Passing written() as the earlier manifest imitates the next
  // process, which knows only what the file says and nothing of the previous keeper's memory.
  ManifestKeeper keeper(RunKind kind, std::optional<BackupManifest> earlier = std::nullopt) {
    return ManifestKeeper(std::move(earlier), {kind, "2026-12-17T21:00:00Z", {"https://sim", "ctx", "uid-1"}},
                          backupPath.path().string(), tools, logger);
  }
};

// A missing file is a successful read with no manifest in it, distinct from the errors in the next
// test: a first backup finds none.
TEST_F(ManifestFile, ABackupPathWithoutOneHasNone) {
  auto read = readManifest(backupPath.path().string());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(*read);
}

TEST_F(ManifestFile, OneThatCannotBeReadOrIsNoManifestIsAnErrorNamingIt) {
  const std::string path = manifestPath(backupPath.path().string());
  std::ofstream(path) << "{\"format\": 1";
  auto corrupt = readManifest(backupPath.path().string());
  ASSERT_FALSE(corrupt);
  EXPECT_NE(corrupt.error().message().find(path), std::string::npos) << corrupt.error().message();

  std::filesystem::remove(path);
  // A directory of that name exists but cannot be read as a file, not even by root, whom file
  // permissions would not stop.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(readManifest(backupPath.path().string()));
}

// The tool as root writes the file itself, anyone else through sudo's
// commands: the same file either way.
class ManifestWrite : public ManifestFile, public ::testing::WithParamInterface<host::Elevation> {
 protected:
  void SetUp() override {
    // With -n sudo fails instead of asking for a password, so the test is skipped rather than left
    // waiting. A skip in SetUp also keeps the test's body from running.
    if (GetParam() == host::Elevation::sudo && std::system("sudo -n true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "sudo -n does not run here";
    tools.host.elevation = GetParam();
  }
};

TEST_P(ManifestWrite, ReplacesTheFileWholeAndLeavesNothingBeside) {
  ASSERT_TRUE(writeManifest(sample(), backupPath.path().string(), tools.host, *tools.runner, logger));
  BackupManifest second = sample();
  // The second manifest is shorter than the first, so an overwrite in place that left the old tail
  // behind would show in the comparison.
  second.copies.pop_back();
  ASSERT_TRUE(writeManifest(second, backupPath.path().string(), tools.host, *tools.runner, logger));
  EXPECT_EQ(manifestText(written()), manifestText(second));
  std::vector<std::string> names;
  // Whatever file the writer uses on the way must be gone: the manifest has to be the only name in
  // the directory.
  for (const auto& entry : std::filesystem::directory_iterator(backupPath.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(manifestFileName)});
  struct stat info {};
  ASSERT_EQ(::stat(manifestPath(backupPath.path().string()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable to every operator";
}

// A link in the manifest's place is replaced, never written through.
TEST_P(ManifestWrite, ReplacesALinkInItsPlaceAndLeavesItsTargetAlone) {
  TempDir elsewhere;
  const std::filesystem::path target = elsewhere.path() / "target";
  std::ofstream(target) << "not the manifest\n";
  const std::string path = manifestPath(backupPath.path().string());
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(writeManifest(sample(), backupPath.path().string(), tools.host, *tools.runner, logger));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(manifestText(written()), manifestText(sample()));
  std::ifstream in(target);
  // Opening the link for writing would have cut or replaced this text, so finding it unchanged
  // shows that only the link was touched.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the manifest\n");
}

TEST_P(ManifestWrite, AWriteThatFailsNamesTheFileAndKeepsTheEarlierOne) {
  ASSERT_TRUE(writeManifest(sample(), backupPath.path().string(), tools.host, *tools.runner, logger));
  // The directory is not created, so the write has nowhere to put its file. The message must give
  // the manifest's full path there, not just the system's error.
  const std::string gone = (backupPath.path() / "missing").string();
  auto failed = writeManifest(sample(), gone, tools.host, *tools.runner, logger);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find(manifestPath(gone)), std::string::npos) << failed.error().message();
  EXPECT_EQ(manifestText(written()), manifestText(sample()));
}

// The two instantiations have their own prefixes, so the tests through sudo can be chosen or left
// out by a filter.
INSTANTIATE_TEST_SUITE_P(ByTheTool, ManifestWrite, ::testing::Values(host::Elevation::none));
INSTANTIATE_TEST_SUITE_P(ThroughSudo, ManifestWrite, ::testing::Values(host::Elevation::sudo));

// A reader that comes while the manifest is being written (a restore, an
// operator's cat) finds the earlier text or the new one, whole, never an
// empty or half-written file: the writer writes many texts, each far
// longer than one write of dd, while a reader reads the file again and
// again. Written by the tool itself as root, and through sudo by an
// operator.
class ManifestRewrite : public ManifestFile, public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter is a user's name. This one means that the test process writes by itself, without
  // sudo and without changing user; any other name is a user to whom a child process switches.
  static constexpr const char* byTheTool = "root";

  // Many different manifests of about 100 KiB each.
  static std::vector<BackupManifest> manifests(int count) {
    std::vector<BackupManifest> all;
    for (int i = 0; i < count; ++i) {
      BackupManifest manifest = sample();
      // Each manifest has one entry more than the one before, and its number is part of every
      // added namespace, so no two texts are equal and a mixture of two is not in the set of known
      // texts.
      for (int n = 0; n < 300 + i; ++n) {
        manifest.copies.push_back(
            {.phase = "projects-pvc",
             .ns = "team-" + std::to_string(i) + "-" + std::to_string(n),
             .copy = {7, 2048, std::string(64, 'd'), "2026-12-17T20:09:00Z", {"data", "logs"}, nanoseconds},
             .previous = {}});
      }
      all.push_back(std::move(manifest));
    }
    return all;
  }

  // Writes each manifest in turn: an error, or empty once every write
  // succeeded.
  std::string writeEach(const std::vector<BackupManifest>& all, host::Elevation elevation) {
    // Set inside the function because it may run in a forked child, where the change reaches only
    // the child's own copy of the fixture.
    tools.host.elevation = elevation;
    for (const BackupManifest& manifest : all) {
      if (auto done = writeManifest(manifest, backupPath.path().string(), tools.host, *tools.runner, logger);
          !done)
        return done.error().message();
    }
    return "";
  }
};

TEST_P(ManifestRewrite, AReaderFindsTheEarlierTextOrTheNewOneWhole) {
  const std::string user = GetParam();
  if (user != byTheTool) {
    if (const std::string why = test::whyCannotSudoAs(user); !why.empty()) GTEST_SKIP() << why;
  }
  // A write through sudo starts further processes, so the operator's case makes do with 20
  // manifests in place of 60.
  const auto all = manifests(user == byTheTool ? 60 : 20);
  // Filled before the reader starts and not changed afterwards, so the reader can look texts up
  // without a lock.
  std::unordered_set<std::string> texts;
  for (const BackupManifest& manifest : all) texts.insert(manifestText(manifest));
  const std::string path = manifestPath(backupPath.path().string());

  // The operator's writer is forked before the reader thread starts, so
  // that the child holds no lock of the reader's.
  std::optional<test::ChildAsUser> operatorWriter;
  if (user != byTheTool) operatorWriter.emplace(user, [&] { return writeEach(all, host::Elevation::sudo); });
  // Only this flag is used by both threads at once. The count and the fault belong to the reader
  // until it is joined and are read by the test after that.
  std::atomic<bool> writing = true;
  int reads = 0;
  std::string fault;
  std::thread reader([&] {
    // The file is there from the first write on.
    test::pollUntil([&] { return std::filesystem::exists(path) || !writing; }, test::kPatience,
                    std::chrono::milliseconds(1));
    // Stops at the first fault, so that its message is not overwritten by a later one.
    while (writing && fault.empty()) {
      auto text = readFile(path);
      ++reads;
      if (!text) {
        fault = text.error().message();
      } else if (!texts.contains(*text)) {
        fault = "a text that was never written, of " + std::to_string(text->size()) + " bytes";
      }
    }
  });
  // An empty string means that every write succeeded. A child that does not finish within the
  // patience gives no value, which becomes a message of its own.
  const std::string failed =
      operatorWriter ? operatorWriter->wait(test::kPatience).value_or("the writes did not end in time")
                     : writeEach(all, host::Elevation::none);
  // The flag is cleared and the reader joined before any ASSERT: a fatal check returns from the
  // test at once, and destroying a thread that is still joinable ends the whole process.
  writing = false;
  reader.join();

  ASSERT_EQ(failed, "");
  EXPECT_EQ(fault, "") << "after " << reads << " reads";
  // Without a single read, an empty fault would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(manifestText(written()), manifestText(all.back()));
}

// Test names may hold only letters, digits and underscores, so the hyphen in the operator's name
// calls for names of our own.
INSTANTIATE_TEST_SUITE_P(Writers, ManifestRewrite, ::testing::Values("root", "vrk-operator"),
                         [](const auto& info) {
                           return info.param == "root" ? std::string("ByTheToolAsRoot")
                                                       : std::string("ThroughSudoAsOperator");
                         });

// What a cut-off run leaves must match whichever copy is in place: during
// a swap the entry holds the earlier copy too.
TEST_F(ManifestFile, DuringASwapTheEntryHoldsBothCopiesAndAfterItOnlyTheNewOne) {
  // The same path with 1 byte and then 2, so the two copies can be told apart by their figures.
  const ListingSummary before = summaryOf({file("mnt/projects-pvc/a/data/x", 1)});
  const ListingSummary after = summaryOf({file("mnt/projects-pvc/a/data/x", 2)});
  // A complete run in the order the keeper expects: replacing before the swap, replaced after it,
  // finish once at the end.
  auto first = keeper(RunKind::full);
  ASSERT_TRUE(first.replacing("projects-pvc", "a", {"data"}, before));
  ASSERT_TRUE(first.replaced("projects-pvc", "a"));
  ASSERT_TRUE(first.finish("2026-12-17T21:05:00Z"));

  auto second = keeper(RunKind::full, written());
  // The figure comes from the earlier manifest handed to the keeper, as this run has recorded
  // nothing yet.
  EXPECT_EQ(second.lastBytes("projects-pvc", "a"), std::optional<std::uint64_t>(1));
  ASSERT_TRUE(second.replacing("projects-pvc", "a", {"data"}, after));
  // Read from disk between the two calls: replacing must have written the file before it returns,
  // because a run cut off right after it leaves nothing else to go by.
  BackupManifest swapping = written();
  EXPECT_EQ(swapping.ended, "") << "a run under way has not ended";
  const NamespaceCopy* entry = swapping.find("projects-pvc", "a");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->copy.matches(after));
  ASSERT_EQ(entry->previous.size(), 1u);
  EXPECT_TRUE(entry->previous[0].matches(before));

  ASSERT_TRUE(second.replaced("projects-pvc", "a"));
  EXPECT_TRUE(written().find("projects-pvc", "a")->previous.empty());
}

// A swap cut off twice in a row leaves any of three copies in place.
TEST_F(ManifestFile, CopiesThatACutOffSwapLeftUnsettledStayAmongTheCandidates) {
  const ListingSummary first = summaryOf({file("mnt/p/a/data/x", 1)});
  const ListingSummary second = summaryOf({file("mnt/p/a/data/x", 2)});
  const ListingSummary third = summaryOf({file("mnt/p/a/data/x", 3)});
  auto settled = keeper(RunKind::full);
  ASSERT_TRUE(settled.replacing("projects-pvc", "a", {"data"}, first));
  ASSERT_TRUE(settled.replaced("projects-pvc", "a"));
  auto cut = keeper(RunKind::full, written());
  // The matching call of replaced is missing on purpose, which is how a run cut off during the
  // swap looks to the next one.
  ASSERT_TRUE(cut.replacing("projects-pvc", "a", {"data"}, second));
  auto next = keeper(RunKind::full, written());
  ASSERT_TRUE(next.replacing("projects-pvc", "a", {"data"}, third));
  const BackupManifest manifest = written();
  const NamespaceCopy* entry = manifest.find("projects-pvc", "a");
  ASSERT_NE(entry, nullptr);
  // The candidates run from the newest to the oldest. The cut run left second with first behind
  // it; the next run puts third in front, which makes the earlier copies second, then first.
  ASSERT_EQ(entry->previous.size(), 2u);
  EXPECT_TRUE(entry->previous[0].matches(second));
  EXPECT_TRUE(entry->previous[1].matches(first));
}

// At its end a full run drops every entry it did not copy itself, while a project run drops only
// those it found empty, since the other namespaces were not its concern.
TEST_F(ManifestFile, AFullRunKeepsOnlyItsCopiesAndAProjectRunTheOthersToo) {
  const ListingSummary copy = summaryOf({file("mnt/x/data/f", 1)});
  auto full = keeper(RunKind::full);
  // Three namespaces share one summary: this test is about which entries stay, not about their
  // figures.
  for (const char* ns : {"a", "b", "c"}) ASSERT_TRUE(full.replacing("projects-pvc", ns, {"data"}, copy));
  ASSERT_TRUE(full.finish("2026-12-17T21:05:00Z"));

  // b has no claims any more, c is not completed: neither is copied.
  auto nextFull = keeper(RunKind::full, written());
  ASSERT_TRUE(nextFull.replacing("projects-pvc", "a", {"data"}, copy));
  nextFull.foundEmpty("projects-pvc", "b");
  // The run may still be cut off, and the copy of c is in place until then, so its entry has to
  // stay until finish.
  EXPECT_TRUE(written().find("projects-pvc", "c")) << "listed until the run ends";
  ASSERT_TRUE(nextFull.finish("2026-12-17T21:10:00Z"));
  BackupManifest afterFull = written();
  EXPECT_TRUE(afterFull.find("projects-pvc", "a"));
  EXPECT_FALSE(afterFull.find("projects-pvc", "b"));
  EXPECT_FALSE(afterFull.find("projects-pvc", "c"));
  EXPECT_EQ(afterFull.ended, "2026-12-17T21:10:00Z");
  EXPECT_EQ(afterFull.cluster.identity, "uid-1");

  // The full run left only a; with common from the other phase and d there are three entries, of
  // which the project run touches just d.
  BackupManifest three = afterFull;
  three.put(
      {.phase = "vrk", .ns = "common", .copy = {1, 1, copy.digest(), "t", {}, nanoseconds}, .previous = {}});
  three.put({.phase = "projects-pvc",
             .ns = "d",
             .copy = {1, 1, copy.digest(), "t", {}, nanoseconds},
             .previous = {}});
  // The run reports d as empty and copies nothing, so common and a must come through from the
  // earlier manifest unchanged in place.
  auto project = keeper(RunKind::project, three);
  project.foundEmpty("projects-pvc", "d");
  ASSERT_TRUE(project.finish("2026-12-17T21:20:00Z"));
  BackupManifest afterProject = written();
  EXPECT_TRUE(afterProject.find("vrk", "common"));
  EXPECT_TRUE(afterProject.find("projects-pvc", "a"));
  EXPECT_FALSE(afterProject.find("projects-pvc", "d")) << "its copy is no longer the namespace's";
  // The kind is that of the last run, even though most of the entries come from the full run and
  // from before.
  EXPECT_EQ(afterProject.kind, RunKind::project);
}

}  // namespace
}  // namespace vrk::volume
