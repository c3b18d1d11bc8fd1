#include "cmd/get_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/fd_capture.h"

namespace vrk::cmd {
namespace {

class GetLogger : public testing::Test {
 protected:
  void SetUp() override { logger::LogLevel = logger::Level::info; }
  void TearDown() override { logger::LogLevel = logger::Level::info; }
};

TEST_F(GetLogger, WithoutDebugModeDebugEntriesAreDropped) {
  auto log = getLogger(false);
  ASSERT_TRUE(log);
  test::FdCapture out(STDOUT_FILENO);
  (*log)->Debugf("hidden");
  (*log)->Infof("shown");
  const std::string text = out.text();
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_NE(text.find("\tINFO\t"), std::string::npos) << text;
}

TEST_F(GetLogger, DebugModeReachesLaterLoggersButNotTheStartUpOne) {
  auto startup = logger::New();
  ASSERT_TRUE(startup);
  auto run = getLogger(true);
  ASSERT_TRUE(run);
  auto later = logger::New();
  ASSERT_TRUE(later);
  // A later call without debug mode does not raise the level again.
  auto another = getLogger(false);
  ASSERT_TRUE(another);

  test::FdCapture out(STDOUT_FILENO);
  (*startup)->Debugf("from startup");
  (*run)->Debugf("from run");
  (*later)->Debugf("from later");
  (*another)->Debugf("from another");
  const std::string text = out.text();
  EXPECT_EQ(text.find("from startup"), std::string::npos) << text;
  EXPECT_NE(text.find("\tDEBUG\ttests/get_logger_test.cpp:"), std::string::npos) << text;
  for (const char* message : {"from run", "from later", "from another"}) {
    EXPECT_NE(text.find(std::string("\t") + message + "\n"), std::string::npos) << message << ": " << text;
  }
}

}  // namespace
}  // namespace vrk::cmd
