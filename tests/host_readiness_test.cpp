// The readiness check of the host: what it asks sudo and when, through a
// fake runner, and the in-process lookup of programs on a PATH of real
// folders.
#include "host/host_readiness.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "host/shell_quote.h"
#include "support/connection_support.h"
#include "support/env_guard.h"
#include "support/outcome.h"
#include "support/recording_runner.h"

namespace vrk::host {
namespace {

using test::outcome;

const std::vector<std::string> copyPrograms = {"kubectl", "tar", "find"};

const std::string needsPassword =
    "sudo cannot run the copies without a password: allow them without one (NOPASSWD in sudoers) or run "
    "\"sudo -v\" in this terminal first";

// PATH holds exactly the executable files named, and a file that is not
// executable for each other name given.
class PathOf {
 public:
  PathOf(const std::vector<std::string>& executable, const std::vector<std::string>& plain = {})
      : path_("PATH", dir_.path().string()) {
    for (const auto& name : executable) test::writeFile(dir_ / name, "#!/bin/sh\nexit 99\n", 0755);
    for (const auto& name : plain) test::writeFile(dir_ / name, "", 0644);
  }

 private:
  test::TempDir dir_;
  test::EnvGuard path_;
};

TEST(HostReadiness, WithoutSudoEachProgramMustBeOnPath) {
  struct Case {
    std::vector<std::string> executable;
    std::vector<std::string> plain;
    std::string outcome;
  };
  const Case cases[] = {
      {{"kubectl", "tar", "find"}, {}, "ok"},
      {{"kubectl", "find"}, {}, "cannot run the copies: tar not found on PATH"},
      {{"kubectl", "tar"}, {"find"}, "cannot run the copies: find not found on PATH"},
  };
  for (const auto& c : cases) {
    const PathOf path(c.executable, c.plain);
    test::RecordingRunner runner;
    EXPECT_EQ(outcome(checkHostReady(Elevation::none, copyPrograms, runner, Terminal::answers)), c.outcome);
    EXPECT_TRUE(runner.runs.empty() && runner.captures.empty()) << "nothing runs for the check";
  }
}

// How the fake sudo answers: whether it runs without a password at once,
// and otherwise what becomes of its prompt.
enum class Sudo { allowed, promptAccepted, promptRefused, promptInterrupted };

TEST(HostReadiness, WithSudoItMustRunWithoutAPasswordAfterOnePromptAtMost) {
  struct Case {
    const char* what;
    Sudo sudo;
    std::string missing;  // a program sudo -l does not find
    Terminal terminal;
    std::string outcome;
    bool prompted;
  };
  const Case cases[] = {
      {"allowed at once", Sudo::allowed, "", Terminal::answers, "ok", false},
      {"asked in the terminal", Sudo::promptAccepted, "", Terminal::answers, "ok", true},
      {"no terminal to ask in", Sudo::promptAccepted, "", Terminal::absent, needsPassword, false},
      {"a wrong answer", Sudo::promptRefused, "", Terminal::answers, needsPassword, true},
      {"interrupted at the prompt", Sudo::promptInterrupted, "", Terminal::answers,
       "interrupted by SIGINT, stopped: sudo -v", true},
      {"a program sudo does not find", Sudo::allowed, "tar", Terminal::answers,
       "cannot run the copies: tar not found or not allowed through sudo (sudo -n -l tar: exit status 1)",
       false},
  };
  const PathOf path({"sudo"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool passwordless = c.sudo == Sudo::allowed;
    test::RecordingRunner runner(
        [&](std::size_t, const Pipeline& pipeline) -> Status {
          if (c.sudo == Sudo::promptInterrupted) {
            ::kill(::getpid(), SIGINT);  // the terminal's ^C reaches the tool too
            return test::interruptedBySigint(pipeline);
          }
          if (c.sudo == Sudo::promptRefused) return fail(pipelineLine(pipeline) + ": exit status 1");
          passwordless = true;
          return {};
        },
        [&](const Argv& argv) -> Result<std::string> {
          const bool listed = argv.size() == 4 && argv[2] == "-l" && argv[3] != c.missing;
          if (passwordless && (argv == Argv{"sudo", "-n", "true"} || listed)) {
            return listed ? "/usr/bin/" + argv[3] + "\n" : "";
          }
          return fail(shellWords(argv) + ": exit status 1");
        });

    EXPECT_EQ(outcome(checkHostReady(Elevation::sudo, copyPrograms, runner, c.terminal)), c.outcome);
    EXPECT_EQ(runner.interacts, (c.prompted ? std::vector<Argv>{{"sudo", "-v"}} : std::vector<Argv>{}));
    EXPECT_EQ(runner.runs.size(), runner.interacts.size()) << "nothing else runs";
    for (const auto& argv : runner.captures) {
      EXPECT_TRUE(argv.size() > 1 && argv[0] == "sudo" && argv[1] == "-n") << shellWords(argv) << " may ask";
    }
    if (c.outcome == "ok") {
      const std::vector<Argv> listings = {
          {"sudo", "-n", "-l", "kubectl"}, {"sudo", "-n", "-l", "tar"}, {"sudo", "-n", "-l", "find"}};
      EXPECT_TRUE(runner.captures.size() > listings.size() &&
                  std::equal(listings.rbegin(), listings.rend(), runner.captures.rbegin()))
          << "each program is looked up as sudo runs it";
    }
  }
}

TEST(HostReadiness, WithSudoSudoMustBeOnPath) {
  const PathOf path({"kubectl", "tar", "find"});
  test::RecordingRunner runner;
  EXPECT_EQ(
      outcome(checkHostReady(Elevation::sudo, copyPrograms, runner, Terminal::answers)),
      "cannot run the copies: sudo not found on PATH (the copies run through sudo unless the tool runs as "
      "root)");
  EXPECT_TRUE(runner.captures.empty());
}

}  // namespace
}  // namespace vrk::host
