/*
 * Captures what loggers write to standard output or standard error and checks the text that
 * arrives. The output tests build the logger first, then the capture, log through it and read
 * text(). LogLevel and the time zone are process-wide, so tests change them through guards that
 * put the old value back at the end of a scope. The last two tests call callerField and timeField
 * directly with fixed inputs.
 */
#include "logger/vrk_logger.h"

#include "support/env_guard.h"
#include "support/fd_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vrk::logger {
namespace {

// Sets LogLevel for one test and restores it afterwards.
class LevelGuard {
 public:
  // saved_ is initialised before the body runs, so it holds the level from before the change.
  explicit LevelGuard(Level level) : saved_(LogLevel) { LogLevel = level; }
  ~LevelGuard() { LogLevel = saved_; }

 private:
  Level saved_;
};

// The logger takes the LogLevel in force at this call. EXPECT is used because gtest's ASSERT
// macros need a function that returns void.
Logger newLogger() {
  auto logger = New();
  EXPECT_TRUE(logger.has_value());
  return *logger;
}

// Milliseconds are required, and the zone is either Z or a four-digit offset without a colon, as
// in 2023-11-14T23:13:20.123+0100.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))";

TEST(Logger, LineHasTimeLevelCallingStatementAndMessage) {
  auto log = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  // The Infof call must stay on the very next line; anything put between them makes the expected
  // line number wrong.
  const int line = __LINE__ + 1;
  log->Infof("copied %d claims of %s (%v)", 3, "project-a", 2.5);
  const std::string expected =
      "\tINFO\ttests/vrk_logger_test.cpp:" + std::to_string(line) + "\tcopied 3 claims of project-a (2.5)\n";
  const std::string text = out.text();
  // Without this check the subtraction below could wrap around when the output is too short.
  ASSERT_GT(text.size(), expected.size());
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - expected.size()), std::regex(kTime))) << text;
}

TEST(Logger, MessageWithoutArgumentsIsTheFormatUnchanged) {
  auto log = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  log->Infof("100% done, %d %s left");
  const std::string text = out.text();
  EXPECT_TRUE(text.ends_with("\t100% done, %d %s left\n")) << text;
}

TEST(Logger, ErrorfWritesAtInfoLevelWithoutStackTrace) {
  auto log = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  log->Errorf("Pod %s is not started after all retries", "transfer");
  const std::string text = out.text();
  EXPECT_NE(text.find("\tINFO\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(Logger, MessageWithLineBreakStaysOneEntryEndingInOneLineFeed) {
  auto log = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  log->Infof("first\nsecond\tcolumn");
  const std::string text = out.text();
  EXPECT_TRUE(text.ends_with("\tfirst\nsecond\tcolumn\n")) << text;
  EXPECT_FALSE(text.ends_with("\n\n"));
}

TEST(Logger, DebugEntriesFollowTheLevelTheLoggerWasBuiltWith) {
  // Built before the guard raises the level, so it keeps dropping debug entries even while
  // LogLevel is debug.
  auto early = newLogger();  // built at the initial info level
  LevelGuard debug(Level::debug);
  auto late = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  early->Debugf("dropped %d", 1);
  late->Debugf("kept %d", 2);
  const std::string text = out.text();
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("\tDEBUG\ttests/vrk_logger_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("\tkept 2\n"), std::string::npos);
}

// Counts down to the Warnf call two lines below; a line added in between breaks the check of
// frames[3].
const int warnLine = __LINE__ + 2;
[[gnu::noinline]] void warnFromHelper(VrkLogger& log) {
  log.Warnf("careful");
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Logger, WarnfAppendsTheStackFromTheCallingFunction) {
  auto log = newLogger();
  test::FdCapture out(STDOUT_FILENO);
  warnFromHelper(*log);
  const std::string text = out.text();
  ASSERT_NE(text.find("\tWARN\t"), std::string::npos) << text;
  // Points just past the message line, where the stack trace begins.
  const auto firstBreak = text.find("\tcareful\n") + std::string("\tcareful\n").size();
  const std::string trace = text.substr(firstBreak);
  // Innermost frame first: Warnf itself, then the function that called it,
  // each followed by its source line. An optimised build used to inline
  // Warnf into its caller, so the trace began one frame too far out.
  const auto frames = splitLines(trace);
  // A frame takes two lines, function then source, so four lines cover Warnf and its caller.
  ASSERT_GE(frames.size(), 4u) << trace;
  EXPECT_NE(frames[0].find("vrk::logger::VrkLogger::Warnf<"), std::string::npos) << trace;
  // libbacktrace finds no source line for Warnf in an unoptimised build
  // (it prints ":0" there), so only the optimised build names the header.
  EXPECT_TRUE(frames[1].starts_with("\t")) << trace;
#ifdef NDEBUG
  EXPECT_NE(frames[1].find("logger/vrk_logger.h:"), std::string::npos) << trace;
#endif
  EXPECT_NE(frames[2].find("vrk::logger::(anonymous namespace)::warnFromHelper"), std::string::npos) << trace;
  EXPECT_TRUE(frames[3].ends_with("tests/vrk_logger_test.cpp:" + std::to_string(warnLine))) << trace;
  EXPECT_EQ(trace.find("VrkLogger::log<"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nmain\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("__libc_start"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n\t"), std::string::npos);
  EXPECT_NE(trace.find("vrk_logger_test.cpp:"), std::string::npos);
  EXPECT_EQ(trace.find("vrk_logger.cpp"), std::string::npos) << "frames of the logger itself are left out";
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
}

TEST(Logger, FailedWriteIsReportedOnStandardError) {
  auto log = newLogger();
  // Opening /dev/full works, but writes to it fail with ENOSPC.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  test::FdCapture err(STDERR_FILENO);
  // The duplicate keeps the real standard output reachable, so it can be put back after the failed
  // write.
  const int saved = dup(STDOUT_FILENO);
  dup2(full, STDOUT_FILENO);
  log->Infof("lost");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full);
  const std::string text = err.text();
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} [+-]\d{4} \S* write error: .*No space left on device\n)")))
      << text;
}

TEST(Logger, CallerFieldKeepsDirectoryAndFile) {
  // The last directory is kept with the file name; in "/file.cpp" that directory is empty, which
  // leaves the slash.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/c/file.cpp", "c/file.cpp:57"},
      {"c/file.cpp", "c/file.cpp:57"},
      {"file.cpp", "file.cpp:57"},
      {"/file.cpp", "/file.cpp:57"},
  };
  for (const auto& c : cases) EXPECT_EQ(callerField(c.path, 57), c.expected) << c.path;
}

// Sets the process time zone for one scope; the C library reads TZ again
// on each change.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) : tz_("TZ", zone) { tzset(); }
  // The member's own destructor would run after this body, too late for tzset() to see the old
  // value, hence the explicit restore.
  ~ZoneGuard() {
    tz_.restore();
    tzset();
  }

 private:
  test::EnvGuard tz_;
};

TEST(Logger, TimeFieldEndsInZAtUtcAndInTheOffsetElsewhere) {
  const std::int64_t instant = 1700000000123;  // 2023-11-14T22:13:20.123Z
  {
    ZoneGuard utc("UTC");
    EXPECT_EQ(timeField(instant), "2023-11-14T22:13:20.123Z");
  }
  {
    // POSIX zone strings count hours west of Greenwich, so XST-1 is one hour ahead of UTC.
    ZoneGuard east("XST-1");
    EXPECT_EQ(timeField(instant), "2023-11-14T23:13:20.123+0100");
  }
  {
    ZoneGuard west("YST5:30");
    // 123 ms plus 877 ms carries into the next second: 22:13:21.000 UTC, less 5:30, is
    // 16:43:21.000.
    EXPECT_EQ(timeField(instant + 877), "2023-11-14T16:43:21.000-0530");
  }
}

}  // namespace
}  // namespace vrk::logger
