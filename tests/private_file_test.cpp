// The tool's private files, from which records reach the backup path: what
// they hold (the names of a backup's files) is closed to other users, and
// the copies' commands still copy it, as root and through sudo.
#include "volume/private_file.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "support/child_as_user.h"
#include "support/connection_support.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;

// Writes a record into a private file and copies it to target: its mode,
// and the copy's outcome.
std::string recordCopied(const CopyHost& host, const std::string& target) {
  PrivateFile file("vrkctl-test");
  if (auto written = file.append("mnt/projects-pvc/team-a/data/secret-plans.txt\n"); !written)
    return written.error().message();
  struct stat info {};
  if (::stat(file.path().c_str(), &info) != 0) return "no file";
  host::ProcessRunner runner;
  const auto logger = std::make_shared<test::CapturingLogger>();
  return fmt::format("mode {:o}, {}", info.st_mode & 07777,
                     test::outcome(file.copyTo(target, host, runner, logger)));
}

TEST(PrivateFile, WhatItHoldsIsClosedToOtherUsersAndCopiedWithTheCopiesPrivilege) {
  test::TempDir dir;  // root's, closed: only the copies' privilege writes here
  const std::string asRoot = (dir.path() / "as-root").string();
  EXPECT_EQ(recordCopied({Elevation::none, ""}, asRoot), "mode 600, ok");
  EXPECT_EQ(test::readText(asRoot), "mnt/projects-pvc/team-a/data/secret-plans.txt\n");

  const std::string user = "vrk-operator";
  if (const std::string why = test::whyCannotSudoAs(user); !why.empty()) GTEST_SKIP() << why;
  const std::string asOperator = (dir.path() / "as-operator").string();
  test::ChildAsUser tool(user, [&] { return recordCopied({Elevation::sudo, ""}, asOperator); });
  EXPECT_EQ(tool.wait(std::chrono::seconds(30)), "mode 600, ok");
  EXPECT_EQ(test::readText(asOperator), "mnt/projects-pvc/team-a/data/secret-plans.txt\n");
}

}  // namespace
}  // namespace vrk::volume
