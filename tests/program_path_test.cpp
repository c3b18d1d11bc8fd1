// Finding programs as posix_spawnp does, in real folders.
#include "host/program_path.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/connection_support.h"
#include "support/env_guard.h"

namespace vrk::host {
namespace {

// What the check finds must be what the copies start: a file posix_spawnp
// would pass over is not found, and a later folder of PATH can hold it.
TEST(ProgramPath, FindsTheFilePosixSpawnpStarts) {
  test::TempDir first, second;
  test::writeFile(first / "tool", "", 0755);
  test::writeFile(first / "plain", "", 0644);
  std::filesystem::create_directory(first / "folder");
  test::writeFile(second / "plain", "", 0755);
  test::writeFile(second / "folder", "", 0755);
  const test::EnvGuard path("PATH", first.path().string() + ":" + second.path().string());

  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"tool", first / "tool"},
      {"plain", second / "plain"},
      {"folder", second / "folder"},
      {"missing", ""},
      {"", ""},
      {first / "tool", first / "tool"},
      {first / "plain", ""},
      {"./missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(programPath(c.name), c.path) << c.name;
}

TEST(ProgramPath, WithoutPathTheSystemsDefaultPathIsSearched) {
  const test::EnvGuard path("PATH", std::nullopt);
  const std::string sh = programPath("sh");
  EXPECT_TRUE(sh == "/bin/sh" || sh == "/usr/bin/sh") << sh;
}

}  // namespace
}  // namespace vrk::host
