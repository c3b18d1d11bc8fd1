#include "kubesim/runtime/runtime_faults.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kubesim/runtime/stream_pace.h"
#include "kubesim/runtime/tar_boundary.h"

namespace kubesim {
namespace {

using nlohmann::json;

TEST(RuntimeFaults, ParsesEachKindAndRefusesBadFields) {
  struct Case {
    std::string label;
    json object;
    bool runtimeFault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"api fault", {{"path", "/api/v1/pods"}, {"status", 500}}, false, ""},
      {"unknown kind", {{"kind", "nodeDown"}}, false, ""},
      {"pending", {{"kind", "podPending"}, {"pod", "vrk-backup"}}, true, ""},
      {"exit", {{"kind", "containerExit"}, {"exitCode", 2}}, true, ""},
      {"exit without code",
       {{"kind", "containerExit"}},
       true,
       "containerExit needs an exitCode from 0 to 255"},
      {"exit code too big",
       {{"kind", "containerExit"}, {"exitCode", 256}},
       true,
       "containerExit needs an exitCode from 0 to 255"},
      {"exec exit",
       {{"kind", "execExit"}, {"program", "tar"}, {"exitCode", 2}, {"message", "tar: full"}},
       true,
       ""},
      {"exec exit with status 0",
       {{"kind", "execExit"}, {"exitCode", 0}},
       true,
       "execExit needs an exitCode from 1 to 255"},
      {"exec exit message not a string",
       {{"kind", "execExit"}, {"exitCode", 2}, {"message", 2}},
       true,
       "fault field message must be a string"},
      {"cut", {{"kind", "execCut"}, {"afterBytes", 1000}, {"close", "clean"}}, true, ""},
      {"cut at an entry", {{"kind", "execCut"}, {"afterEntries", 3}, {"close", "clean"}}, true, ""},
      {"cut at an entry and a byte",
       {{"kind", "execCut"}, {"afterEntries", 3}, {"afterBytes", 10}},
       true,
       "an exec cut takes afterBytes or afterEntries, not both"},
      {"flip", {{"kind", "execFlip"}, {"program", "tar"}, {"member", "data/db"}}, true, ""},
      {"flip member not a string",
       {{"kind", "execFlip"}, {"member", 3}},
       true,
       "fault field member must be a string"},
      {"log cut at an entry",
       {{"kind", "logCut"}, {"afterEntries", 3}},
       true,
       "a stream cut needs afterBytes, a count of bytes"},
      {"cut without count", {{"kind", "logCut"}}, true, "a stream cut needs afterBytes, a count of bytes"},
      {"cut with bad close",
       {{"kind", "logCut"}, {"afterBytes", 1}, {"close", "slam"}},
       true,
       "fault field close must be abrupt or clean"},
      {"slow", {{"kind", "execSlow"}, {"program", "tar"}, {"bytesPerSecond", 1048576}}, true, ""},
      {"slow without a rate", {{"kind", "execSlow"}}, true, "execSlow needs bytesPerSecond, a rate above 0"},
      {"slow at no rate",
       {{"kind", "execSlow"}, {"bytesPerSecond", 0}},
       true,
       "execSlow needs bytesPerSecond, a rate above 0"},
      {"slow rate not a number",
       {{"kind", "execSlow"}, {"bytesPerSecond", "1Mi"}},
       true,
       "fault field bytesPerSecond must be an integer"},
      {"pod not a string", {{"kind", "podPending"}, {"pod", 3}}, true, "fault field pod must be a string"},
      {"times below one",
       {{"kind", "podPending"}, {"times", 0}},
       true,
       "fault field times must be at least 1"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseFault(c.object);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.label;
      EXPECT_EQ(parsed.error().message(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error().message();
    EXPECT_EQ(parsed->has_value(), c.runtimeFault) << c.label;
  }
}

TEST(RuntimeFaults, MatchingFaultIsSpentAsManyTimesAsAsked) {
  FaultTable table;
  table.add(**parseFault({{"kind", "execCut"}, {"namespace", "team-a"}, {"afterBytes", 10}, {"times", 2}}));
  table.add(
      **parseFault({{"kind", "execCut"}, {"pod", "transfer"}, {"container", "main"}, {"afterBytes", 99}}));

  EXPECT_FALSE(table.take(FaultKind::logCut, "team-a", "transfer", "main")) << "kinds are not mixed";
  EXPECT_EQ(table.take(FaultKind::execCut, "team-a", "transfer", "main")->afterBytes, 10u);
  EXPECT_EQ(table.take(FaultKind::execCut, "team-a", "x", "main")->afterBytes, 10u);
  // The first fault is spent; the second one applies every time it matches.
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-a", "x", "main"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(table.take(FaultKind::execCut, "team-b", "transfer", "main")->afterBytes, 99u);
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-b", "transfer", "sidecar"));
}

// A copy's tar and the listing started beside it reach the same pod in
// either order: a fault for the copy names its program.
TEST(RuntimeFaults, AnExecCutCanNameTheProgram) {
  FaultTable table;
  table.add(**parseFault({{"kind", "execCut"}, {"program", "tar"}, {"afterEntries", 1}, {"times", 1}}));
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-a", "transfer", "main", "sh"));
  EXPECT_EQ(table.take(FaultKind::execCut, "team-a", "transfer", "main", "tar")->afterEntries, 1u);
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-a", "transfer", "main", "tar")) << "spent";
}

TEST(RuntimeFaults, AnExecSlowFaultKeepsItsRateAndProgram) {
  FaultTable table;
  table.add(**parseFault({{"kind", "execSlow"}, {"program", "tar"}, {"bytesPerSecond", 4096}, {"times", 1}}));
  EXPECT_FALSE(table.take(FaultKind::execCut, "team-a", "transfer", "main", "tar")) << "kinds are not mixed";
  EXPECT_FALSE(table.take(FaultKind::execSlow, "team-a", "transfer", "main", "sh"));
  EXPECT_EQ(table.take(FaultKind::execSlow, "team-a", "transfer", "main", "tar")->bytesPerSecond, 4096u);
}

// GNU tar's own archive of a folder (a long name included, which takes two
// headers), fed in pieces of every size: the boundaries fall after each
// entry's data, never between a long name and its entry.
TEST(RuntimeFaults, TarBoundaryFallsAfterAWholeEntry) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tar-boundary-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "d");
  std::ofstream(dir / "d" / std::string(120, 'n')) << std::string(700, 'x');
  std::ofstream(dir / "d/small") << "abc";
  const std::string command = "tar cf - -C " + dir.string() + " d/" + std::string(120, 'n') + " d/small";
  std::string archive;
  FILE* tar = ::popen(command.c_str(), "r");
  ASSERT_NE(tar, nullptr);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, tar)) > 0;) archive.append(buffer, got);
  ASSERT_EQ(::pclose(tar), 0);
  fs::remove_all(dir);

  // Long name: header and name block; its entry: header and two blocks.
  const std::size_t afterLong = 512 * 2 + 512 * 3;
  struct Case {
    std::uint64_t entries;
    std::size_t boundary;
  };
  for (const Case c : {Case{0, 0}, Case{1, afterLong}, Case{2, afterLong + 1024}, Case{3, archive.size()}}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{512}, archive.size()}) {
      TarBoundary boundary(c.entries);
      std::size_t passed = 0;
      for (std::size_t at = 0; at < archive.size(); at += piece)
        passed += boundary.before(std::string_view(archive).substr(at, piece));
      EXPECT_EQ(passed, c.boundary) << c.entries << " entries in pieces of " << piece;
      EXPECT_EQ(boundary.reached(), c.entries < 3) << c.entries;
    }
  }
}

// GNU tar's archives of a folder, in its own format and in POSIX's (long
// names in a header of their own, a sparse file with its map), fed in
// pieces of every size: exactly one byte changes, the first of the chosen
// file's data, and a sparse file's data is never taken.
TEST(RuntimeFaults, TarByteFlipChangesTheFirstByteOfTheFilesData) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tar-flip-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "d");
  const std::string longName(120, 'n');
  std::ofstream(dir / "d/empty");
  fs::resize_file(dir / "d/empty", 0);
  {
    std::ofstream sparse(dir / "d/sparse");
    sparse.seekp(1 << 20);
    sparse << "end";
  }
  std::ofstream(dir / "d" / longName) << std::string(700, 'x');
  std::ofstream(dir / "d/small") << "abc";
  const auto archiveOf = [&](const std::string& format) {
    const std::string command = "tar cf - --sparse --format=" + format + " -C " + dir.string() +
                                " d/empty d/sparse d/" + longName + " d/small";
    std::string archive;
    FILE* tar = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t got; tar && (got = std::fread(buffer, 1, sizeof buffer, tar)) > 0;)
      archive.append(buffer, got);
    EXPECT_EQ(tar ? ::pclose(tar) : -1, 0) << command;
    return archive;
  };
  const std::string archives[] = {archiveOf("gnu"), archiveOf("posix")};
  fs::remove_all(dir);

  struct Case {
    std::string member;
    std::string data;  // the chosen file's content; empty: none is chosen
  };
  for (const std::string& archive : archives) {
    for (const Case& c : {Case{"", std::string(700, 'x')}, Case{"small", "abc"}, Case{"d/small", "abc"},
                          Case{longName, std::string(700, 'x')}, Case{"mall", ""}, Case{"sparse", ""}}) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{512}, archive.size()}) {
        std::string flipped = archive;
        TarByteFlip flip(c.member);
        for (std::size_t at = 0; at < flipped.size(); at += piece)
          flip.apply(flipped.data() + at, std::min(piece, flipped.size() - at));
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < archive.size(); ++i)
          if (archive[i] != flipped[i]) changed.push_back(i);
        const std::string label = "member \"" + c.member + "\" in pieces of " + std::to_string(piece);
        EXPECT_EQ(flip.flipped(), !c.data.empty()) << label;
        if (c.data.empty()) {
          EXPECT_TRUE(changed.empty()) << label;
        } else {
          EXPECT_EQ(changed, std::vector<std::size_t>{archive.find(c.data)}) << label;
        }
      }
    }
  }
}

TEST(RuntimeFaults, ScenarioEntriesKeepTheirTypes) {
  const auto json = yamlToJson(YAML::Load(R"(
{kind: containerExit, exitCode: 3, pod: "007", flag: true, name: plain, list: [1, "2"]}
)"));
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"kind": "containerExit", "exitCode": 3, "pod": "007", "flag": true, "name": "plain",
                          "list": [1, "2"]})"));
}

// A reader that takes all it is allowed and otherwise waits as long as the
// pace says, on a clock of the test's own: over ten seconds it moves the
// rate's worth, never more at any moment, and wakes about fifty times a
// second at most (once per byte at the lowest rates).
TEST(StreamPace, HoldsAGreedyReaderToTheRateWithoutWakingForEveryByte) {
  using namespace std::chrono;
  for (const std::uint64_t rate : {1ull, 7ull, 1000ull, 1ull << 20, 10'000'000'000ull}) {
    const auto start = StreamPace::Clock::time_point{} + hours(1);
    StreamPace pace(rate, start);
    auto now = start;
    std::uint64_t moved = 0;
    int wakeups = 0;
    while (now < start + seconds(10)) {
      const std::size_t allowed = pace.allowance(now);
      moved += allowed;
      pace.spend(allowed);
      const double elapsed = duration<double>(now - start).count();
      // A byte of slack for rounding.
      ASSERT_LE(static_cast<double>(moved), static_cast<double>(rate) * elapsed + 1)
          << rate << " B/s at " << elapsed;
      const auto wait = pace.wait(now);
      ASSERT_GT(wait.count(), 0) << rate << " B/s: nothing is left, so the reader must wait";
      now += wait;
      ++wakeups;
    }
    const double due = static_cast<double>(rate) * duration<double>(now - start).count();
    EXPECT_GE(static_cast<double>(moved), due - std::max(static_cast<double>(rate) / 25, 2.0))
        << rate << " B/s";
    EXPECT_LE(wakeups, 10 * 55) << rate << " B/s";
  }
}

// A reader that asks every 100 µs gets its bytes in slices of a fiftieth of
// a second's worth, not a few bytes at each ask; it is told to wait exactly
// when nothing is allowed, so a loop that polls with the wait as its
// timeout never spins.
TEST(StreamPace, AReaderThatAsksOftenGetsWholeSlices) {
  using namespace std::chrono;
  for (const std::uint64_t rate : {1000ull, 1ull << 20}) {
    const auto start = StreamPace::Clock::time_point{} + hours(1);
    StreamPace pace(rate, start);
    int pieces = 0;
    std::uint64_t moved = 0;
    for (auto now = start; now < start + seconds(1); now += microseconds(100)) {
      const std::size_t allowed = pace.allowance(now);
      ASSERT_EQ(allowed == 0, pace.wait(now) > milliseconds(0)) << rate << " B/s";
      if (allowed == 0) continue;
      EXPECT_GE(allowed, rate / 50) << rate << " B/s";
      pace.spend(allowed);
      moved += allowed;
      ++pieces;
    }
    EXPECT_LE(pieces, 50) << rate << " B/s";
    EXPECT_GE(moved, rate - rate / 50 - 1) << rate << " B/s";
  }
}

TEST(StreamPace, StartsEmptyAndSavesAtMostATenthOfASecond) {
  using namespace std::chrono;
  struct Case {
    std::uint64_t rate;
    std::size_t afterIdle;  // allowed after ten idle seconds
  };
  for (const Case c : {Case{1, 1}, Case{10, 1}, Case{1000, 100}, Case{1 << 20, (1 << 20) / 10}}) {
    const auto start = StreamPace::Clock::time_point{} + hours(1);
    StreamPace pace(c.rate, start);
    EXPECT_EQ(pace.allowance(start), 0u) << c.rate;
    EXPECT_EQ(pace.allowance(start - seconds(1)), 0u) << c.rate << ": an earlier time adds nothing";
    EXPECT_EQ(pace.allowance(start + seconds(10)), c.afterIdle) << c.rate;
    pace.spend(c.afterIdle);
    EXPECT_EQ(pace.allowance(start + seconds(10)), 0u) << c.rate;
  }
}

}  // namespace
}  // namespace kubesim
