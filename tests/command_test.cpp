/*
 * Drives a small command tree through execute and checks what it prints, runs and returns. Each
 * run gets a fresh Tree, whose handlers do no work but add their command path and words to ran, so
 * a test sees what ran or that nothing did. Help is expected on out, the error line and the usage
 * after a mistake on err, and the error itself in the returned Status. The help screens are
 * compared whole, so a change to the tree's names or texts has to be repeated in them.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vrk::cli {
namespace {

// tool
//   remote            groups subcommands, no run handler
//     add NAME URL    runs; a flag without letter, a string flag
//     set-head-upstream
//   status            runs, no long text
struct Tree {
  Tree() {
    root = std::make_unique<Command>("tool", "tool does things.");
    auto remote = std::make_unique<Command>("remote", "Manage remotes", "Manage the set of remotes.");
    // The long text ends in blank lines and a tab, which the help screen must trim: kAddHelp has
    // one empty line before "Usage:".
    auto add = std::make_unique<Command>("add NAME URL", "Add a remote", "Adds a remote.\n \t\n");
    // Flags write their values into members of Tree, and both defaults show up in the help screen.
    static_cast<void>(add->flags().addBool({"fetch", kNoLetter, "fetch after adding"}, true, fetch));
    static_cast<void>(add->flags().addString({"track", 't', "branch to track"}, "main", track));
    add->run = record("add");
    auto setHead = std::make_unique<Command>("set-head-upstream", "Set the default branch");
    setHead->run = record("set-head-upstream");
    // The parent takes ownership, so each subcommand is set up in full before it is moved in.
    remote->addCommand(std::move(add));
    remote->addCommand(std::move(setHead));
    auto status = std::make_unique<Command>("status", "Show status");
    status->run = record("status");
    root->addCommand(std::move(status));
    root->addCommand(std::move(remote));
  }

  Command::RunHandler record(std::string name) {
    // The handler captures this and the flags are tied to members, so a Tree must stay where it
    // was built. The error in runResult is read when the command runs and can be set after
    // construction.
    return [this, name](Command& command, const std::vector<std::string>& words) -> Status {
      // Holds both the path found by the parser and the name given at set-up, as in "tool remote
      // add(add) origin url". The text is appended, so a handler that ran twice would show.
      ran += command.path() + "(" + name + ")";
      for (const auto& word : words) ran += " " + word;
      return runResult;
    };
  }

  Status execute(const std::vector<std::string>& args) { return root->execute(args, out, err); }

  std::unique_ptr<Command> root;
  bool fetch = false;
  std::string track;
  std::string ran;
  Status runResult;
  std::ostringstream out;
  std::ostringstream err;
};

// A flag without a letter is indented so that the long names line up.
const std::string kAddHelp =
    "Adds a remote.\n"
    "\n"
    "Usage:\n"
    "  tool remote add NAME URL [flags]\n"
    "\n"
    "Flags:\n"
    "      --fetch          fetch after adding (default true)\n"
    "  -h, --help           help for add\n"
    "  -t, --track string   branch to track (default \"main\")\n";

// Without a run handler the usage line says [command] instead of [flags]. The descriptions align
// after the longest name, set-head-upstream.
const std::string kRemoteHelp =
    "Manage the set of remotes.\n"
    "\n"
    "Usage:\n"
    "  tool remote [command]\n"
    "\n"
    "Available Commands:\n"
    "  add               Add a remote\n"
    "  set-head-upstream Set the default branch\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for remote\n"
    "\n"
    "Use \"tool remote [command] --help\" for more information about a command.\n";

// With no long text set, the short one opens the screen.
const std::string kStatusHelp =
    "Show status\n"
    "\n"
    "Usage:\n"
    "  tool status [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for status\n";

TEST(CommandHelp, EveryWayOfAskingShowsTheSameScreenAndRunsNothing) {
  struct Case {
    std::vector<std::string> args;
    const std::string& screen;
  };
  // A help flag counts before, between or after the words, and "help" as the first word does the
  // same. The extra word in the fifth row is ignored because add has no subcommands to search.
  // Plain "remote" shows help because it has nothing to run.
  const Case cases[] = {
      {{"remote", "add", "-h"}, kAddHelp},
      {{"remote", "add", "x", "--help", "y"}, kAddHelp},
      {{"-h", "remote", "add"}, kAddHelp},
      {{"help", "remote", "add"}, kAddHelp},
      {{"help", "remote", "add", "extra"}, kAddHelp},
      {{"remote"}, kRemoteHelp},
      {{"remote", "-h"}, kRemoteHelp},
      {{"help", "remote"}, kRemoteHelp},
      {{"status", "--help"}, kStatusHelp},
      {{"status", "--help=true"}, kStatusHelp},
  };
  for (const Case& c : cases) {
    Tree tree;
    const Status status = tree.execute(c.args);
    ASSERT_TRUE(status) << c.args[0] << ": " << status.error().message();
    EXPECT_EQ(tree.out.str(), c.screen) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(tree.err.str(), "");
    EXPECT_EQ(tree.ran, "");
  }
}

TEST(CommandExecute, RunsTheNamedCommandWithItsRemainingWords) {
  struct Case {
    std::vector<std::string> args;
    std::string ran;
  };
  // "-t dev" is taken by the flag and does not reach the handler. "-h=false" switches help off, so
  // the command runs. After "--" even "-h" is a plain word, and "remote" after status is one too,
  // since status has no subcommands.
  const Case cases[] = {
      {{"status"}, "tool status(status)"},
      {{"status", "a", "b"}, "tool status(status) a b"},
      {{"remote", "add", "-t", "dev", "origin", "url"}, "tool remote add(add) origin url"},
      {{"remote", "-h=false", "add", "origin"}, "tool remote add(add) origin"},
      {{"remote", "add", "--", "-h"}, "tool remote add(add) -h"},
      {{"status", "remote"}, "tool status(status) remote"},
  };
  for (const Case& c : cases) {
    Tree tree;
    const Status status = tree.execute(c.args);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(tree.ran, c.ran);
    EXPECT_EQ(tree.out.str(), "");
  }
}

TEST(CommandExecute, AWordThatNamesNoSubcommandIsReportedAgainstTheCommandSearched) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An unknown word wins over a help flag, as "ad -h" shows. A near miss such as "stats" or the
  // start of a name such as "set" brings a suggestion; "bogus" resembles nothing and gets none.
  const Case cases[] = {
      {{"remote", "bogus"}, "unknown command \"bogus\" for \"tool remote\""},
      {{"remote", "ad", "-h"}, "unknown command \"ad\" for \"tool remote\"\n\nDid you mean this?\n\tadd\n"},
      {{"help", "remote", "set"},
       "unknown command \"set\" for \"tool remote\"\n\nDid you mean this?\n\tset-head-upstream\n"},
      {{"stats"}, "unknown command \"stats\" for \"tool\"\n\nDid you mean this?\n\tstatus\n"},
      // The parser's own help command is never offered.
      {{"hepl"}, "unknown command \"hepl\" for \"tool\""},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.root->silenceErrors = true;
    tree.root->silenceUsage = true;
    const Status status = tree.execute(c.args);
    ASSERT_FALSE(status) << c.args[0];
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(tree.ran, "");
    EXPECT_EQ(tree.out.str(), "");
  }
}

TEST(CommandExecute, ReturnsTheRunHandlersErrorUnchanged) {
  Tree tree;
  tree.root->silenceErrors = true;
  // The percent sign would be garbled if the message were ever used as a format string, and the
  // code shows that the whole error comes through, not just its text.
  tree.runResult = std::unexpected(Error("disk 100% full", Error::Kind::apiStatus, 507));
  const Status status = tree.execute({"status"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "disk 100% full");
  EXPECT_EQ(status.error().code(), 507);
  EXPECT_EQ(tree.ran, "tool status(status)");
}

TEST(CommandExecute, SilenceSwitchesOnAnyAncestorDecideWhatTheErrorStreamGets) {
  // The status help screen without its opening description.
  const std::string usage =
      "Usage:\n"
      "  tool status [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for status\n";
  struct Case {
    bool silenceErrors;
    bool silenceUsage;
    std::string err;
  };
  const Case cases[] = {
      {false, false, "Error: unknown flag: --x\n" + usage},
      {true, false, usage},
      {false, true, "Error: unknown flag: --x\n"},
      {true, true, ""},
  };
  for (const Case& c : cases) {
    Tree tree;
    // The switches are set on the root while the error arises in status, its child, so they must
    // be looked up along the parents.
    tree.root->silenceErrors = c.silenceErrors;
    tree.root->silenceUsage = c.silenceUsage;
    // An unknown flag fails before any handler runs. The returned error is the same whatever is
    // silenced; the switches affect the stream alone.
    const Status status = tree.execute({"status", "--x"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "unknown flag: --x");
    EXPECT_EQ(tree.err.str(), c.err) << c.silenceErrors << c.silenceUsage;
    EXPECT_EQ(tree.out.str(), "");
  }
}

}  // namespace
}  // namespace vrk::cli
