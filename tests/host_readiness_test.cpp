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
#include "volume/host_tools.h"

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

// kubectl runs as the operator: it is looked up on the operator's own PATH,
// never through sudo, whose secure_path may hold another kubectl or none;
// tar and find as sudo finds them.
TEST(CopyHostReadiness, KubectlIsFoundOnTheOperatorsPathTheOthersThroughSudo) {
  struct Case {
    std::vector<std::string> executable;
    std::string outcome;
  };
  const Case cases[] = {
      {{"sudo", "kubectl"}, "ok"},
      {{"sudo"}, "cannot run the copies: kubectl not found on PATH"},
  };
  for (const auto& c : cases) {
    const PathOf path(c.executable);
    test::RecordingRunner runner({}, [](const Argv& argv) -> Result<std::string> {
      if (argv.size() == 4 && argv[2] == "-l") return "/usr/bin/" + argv[3] + "\n";
      return std::string();
    });
    const volume::HostTools tools{std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {}),
                                  {Elevation::sudo, "/k"}};
    EXPECT_EQ(outcome(volume::checkCopyHost(tools)), c.outcome);
    if (c.outcome != "ok") continue;
    const std::vector<Argv> asked = {
        {"sudo", "-n", "true"}, {"sudo", "-n", "-l", "tar"}, {"sudo", "-n", "-l", "find"}};
    EXPECT_EQ(runner.captures, asked);
  }
}

// The copies' kubectl must reach the cluster as the user of the tool's own
// API calls: a kubectl that logs in otherwise, or not at all, would fail
// (or act as someone else) only after the wipe.
TEST(CopyHostReadiness, TheCopiesKubectlMustBeTheUserOfTheApiCalls) {
  const k8s::UserInfo admin{"admin", "u-1", {"system:masters", "system:authenticated"}};
  const std::string whoami = "kubectl auth whoami --kubeconfig /k -o json";
  const auto review = [](const std::string& userInfo) {
    return R"({"kind":"SelfSubjectReview","apiVersion":"authentication.k8s.io/v1",)"
           R"("metadata":{"creationTimestamp":null},"status":{"userInfo":)" +
           userInfo + "}}";
  };
  struct Case {
    const char* what;
    Result<std::string> printed;
    std::string outcome;
    bool interrupted = false;  // the operator's ^C reaches the tool during the check
  };
  const Case cases[] = {
      {"the same user",
       review(R"({"username":"admin","uid":"u-1","groups":["system:masters","system:authenticated"]})"),
       "ok"},
      {"its groups in another order",
       review(R"({"username":"admin","uid":"u-1","groups":["system:authenticated","system:masters"]})"),
       "ok"},
      {"another user", review(R"({"username":"reader","groups":["system:authenticated"]})"),
       "the copies' kubectl reaches the cluster as user \"reader\", the API calls as user \"admin\": both "
       "must be the same user"},
      {"a namesake in other groups",
       review(R"({"username":"admin","uid":"u-1","groups":["system:authenticated"]})"),
       "the copies' kubectl reaches the cluster as user \"admin\" (uid \"u-1\", groups "
       "\"system:authenticated\"), the API calls as user \"admin\" (uid \"u-1\", groups \"system:masters\" "
       "\"system:authenticated\"): both must be the same user"},
      {"a kubectl that fails", fail(whoami + ": exit status 1"),
       "the copies' kubectl cannot reach the cluster: " + whoami + ": exit status 1"},
      {"a kubectl that prints something else", std::string("error: unknown command\n"),
       "the copies' kubectl cannot reach the cluster: cannot decode the server's answer as "
       "SelfSubjectReview: "
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: 'e'"},
      {"an interruption", fail("interrupted by SIGINT, stopped: " + whoami),
       "interrupted by SIGINT, stopped: " + whoami, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingRunner runner({}, [&](const Argv&) {
      if (c.interrupted) ::kill(::getpid(), SIGINT);
      return c.printed;
    });
    const volume::HostTools tools{std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {}),
                                  {Elevation::sudo, "/k"}};
    EXPECT_EQ(outcome(volume::checkCopyUser(tools, admin)), c.outcome);
    ASSERT_EQ(runner.captures.size(), 1u);
    EXPECT_EQ(shellWords(runner.captures[0]), whoami) << "as the copies run it, without sudo";
  }
}

}  // namespace
}  // namespace vrk::host
