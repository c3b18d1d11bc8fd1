/*
 * Drives TokenFile with a clock moved by hand and a token file in a temporary folder, so that
 * caching and rereading are tested without waiting. The clock lambda reads the fixture's now_ at
 * each call, so a test advances time by adding to now_ after the source is built.
 */
#include "transport/token_file.h"

#include <gtest/gtest.h>

#include "support/connection_support.h"

namespace vrk::k8s {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;

class TokenFileTest : public testing::Test {
 protected:
  TokenFile tokenFile(const std::string& fallback = "") {
    return TokenFile(path_, fallback, [this] { return now_; });
  }

  TempDir dir_;
  std::string path_ = dir_ / "token";
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(TokenFileTest, RotatedFileIsReadAgainAfterFiftySeconds) {
  writeFile(path_, "  first\n");
  TokenFile source = tokenFile("initial");
  EXPECT_EQ(source.token(), "first");
  writeFile(path_, "second\n");
  // At 49 s the cached token still hides the new file; one more second reaches the limit of 50 s
  // and the file is read again.
  now_ += 49s;
  EXPECT_EQ(source.token(), "first");
  now_ += 1s;
  EXPECT_EQ(source.token(), "second");
}

TEST_F(TokenFileTest, FailedOrEmptyReadKeepsTheLastGoodToken) {
  writeFile(path_, "good");
  TokenFile source = tokenFile("initial");
  EXPECT_EQ(source.token(), "good");
  for (const bool remove : {false, true}) {
    if (remove) {
      std::filesystem::remove(path_);
    } else {
      writeFile(path_, " \n");
    }
    // Goes past the 50 s of caching, so each round really tries the file: first one with only
    // white space, then a missing one.
    now_ += 60s;
    EXPECT_EQ(source.token(), "good");
  }
}

TEST_F(TokenFileTest, FallbackServesUntilTheFileCanBeRead) {
  TokenFile source = tokenFile("initial\n");
  EXPECT_EQ(source.token(), "initial");
  writeFile(path_, "appeared");
  EXPECT_EQ(source.token(), "appeared");  // no good read yet, so nothing is cached
}

TEST_F(TokenFileTest, ReadErrors) {
  TokenFile source = tokenFile();
  EXPECT_EQ(source.read().error().message(), "open " + path_ + ": no such file or directory");
  writeFile(path_, "\n");
  EXPECT_EQ(source.read().error().message(), "read empty token from file \"" + path_ + "\"");
}

}  // namespace
}  // namespace vrk::k8s
