/*
 * Tries two ways of writing a file in a real temporary directory. replaceFile changes a file that
 * exists and writes through a symlink to its target, while putFile creates what is missing and
 * puts a new file in the place of a symlink. Each test also lists a folder, so a temporary file
 * left behind there fails it.
 */
#include "util/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/connection_support.h"

namespace vrk::k8s {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeFile;

// Sorted because directory_iterator yields entries in no specified order.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileTest, NewContentKeepsTheModeAndTheLink) {
  TempDir dir;
  // The old text is the longer one, so overwriting it without cutting the file would leave a tail.
  writeFile(dir / "real/config", "old content, longer than the new one\n", 0640);
  fs::create_symlink(dir / "real/config", dir / "config");

  ASSERT_TRUE(replaceFile(dir / "config", "new\n"));
  EXPECT_EQ(readText(dir / "real/config"), "new\n");
  EXPECT_TRUE(fs::is_symlink(dir / "config"));
  EXPECT_EQ(fs::status(dir / "real/config").permissions(), fs::perms(0640));
  EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"config"});
}

TEST(ReplaceFileTest, MissingFileIsNotCreated) {
  TempDir dir;
  auto replaced = replaceFile(dir / "config", "new\n");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "open " + (dir / "config") + ": no such file or directory");
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(ReplaceFileTest, PutMakesTheFileOrReplacesWhatIsThereLinksIncluded) {
  TempDir dir;
  ASSERT_TRUE(putFile(dir / "new", "first\n", 0644));
  EXPECT_EQ(readText(dir / "new"), "first\n");
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0644));

  writeFile(dir / "real/config", "kept\n", 0600);
  fs::create_symlink(dir / "real/config", dir / "config");
  ASSERT_TRUE(putFile(dir / "config", "new\n", 0644));
  EXPECT_FALSE(fs::is_symlink(dir / "config"));
  EXPECT_EQ(readText(dir / "config"), "new\n");
  // The former target keeps its text, so the write did not go through the link.
  EXPECT_EQ(readText(dir / "real/config"), "kept\n");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"config", "new", "real"}));

  // The parent folder is absent, so opening the temporary file beside the target already fails.
  auto failed = putFile(dir / "missing/file", "x", 0644);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("open " + (dir / "missing/file.tmp-")))
      << failed.error().message();
}

}  // namespace
}  // namespace vrk::k8s
