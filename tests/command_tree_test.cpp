/*
 * Checks how the tool's command line turns typed words into options, comparing one text per
 * command line. The tests on the tree pass tables of cases to expectOutcomes, which calls outcome
 * for each; that builds a new tree over fresh options, swaps the handlers of backup and restore
 * for recorders, executes the words and reduces the result to an error text, a usage line or the
 * recorded options. No state passes from one case to the next, so their order does not matter. The
 * AddFlags test leaves the tree aside and registers the same flags twice on one command.
 */
#include "cmd/command_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/add_flags.h"

namespace vrk::cmd {
namespace {

// Parses args with the tool's command tree, its run handlers replaced by one
// that records the options it would have run with. The outcome is the error
// text, "help: " and the usage line shown, or the recorded run.
std::string outcome(const std::vector<std::string>& args) {
  // The parsed flags land in these two objects, which the recording handlers read when they run,
  // so both must outlive the execute call below.
  vrkOptions options;
  pvcOptions pvc;
  auto root = newCommandTree(options, pvc);
  EXPECT_TRUE(root);
  std::string ran;
  // The loop variable is captured by value because the handlers run after the loop has ended;
  // options, pvc and ran are captured by reference so that the handlers see the parsed values and
  // can hand back the record.
  for (const char* name : {"backup", "restore"}) {
    (*root)->subcommand(name)->run = [&, name](cli::Command&, const std::vector<std::string>& words) {
      ran = fmt::format("{} s={} d={} n={} b={} p={} words=[{}]", name, options.volumeSizeInGo,
                        options.debugMode, options.commonNamespace, pvc.backupPath, pvc.project,
                        fmt::join(words, ","));
      return Status{};
    };
  }
  std::ostringstream out;
  std::ostringstream err;
  const Status status = (*root)->execute(args, out, err);
  // The parser returns its errors in the status; text on the error stream as well would show the
  // user the same failure twice.
  EXPECT_EQ(err.str(), "") << "the parser must not report on its own";
  if (!status) return status.error().message();
  // A record starts with the command's name, so an empty string here means that neither handler
  // ran and the screen must hold help.
  if (!ran.empty()) return ran;
  const std::string screen = out.str();
  const auto usage = screen.find("Usage:\n  ");
  if (usage == std::string::npos) return "no usage in: " + screen;
  // The marker is 9 characters long: "Usage:" is 6, the newline 1 and the indent 2. Change both
  // together.
  const auto start = usage + 9;
  // Without a closing newline the count becomes huge, and substr then stops at the end of the
  // screen.
  return "help: " + screen.substr(start, screen.find('\n', start) - start);
}

struct Case {
  std::vector<std::string> args;
  std::string outcome;
};

// Runs every case even after a mismatch, since EXPECT_EQ does not stop the test; the joined words
// in the message tell which case failed.
void expectOutcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.args), c.outcome) << fmt::format("{}", fmt::join(c.args, " "));
}

// The option part of a record when no flag is given. It ends right after "p=" because the project
// is empty by default, so a case appends " words=[...]" directly.
const std::string kDefaults = "s=1 d=false n=dravix-common b=/sharedfolder/pvc p=";

TEST(CommandTree, VolumeSizeIsAWholeNumberFrom0To65535) {
  // The placeholders take the quoted value twice and then the reason. The template is a run-time
  // string, so each use wraps it in fmt::runtime to get past the compile-time format check.
  const std::string invalid =
      "invalid argument {} for \"-s, --volume-size\" flag: strconv.ParseUint: parsing {}: {}";
  // Both ends of the range pass and 65536, one above, is out of range, as is a number too long for
  // 64 bits: neither wraps round. Digits are read as decimal, so 007 is 7 and 0x10 is bad syntax.
  // A sign or blank is refused too, and "-1" after -s is taken as its value, not as a flag.
  expectOutcomes({
      {{"backup", "-s", "0"}, "backup s=0 d=false n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "--volume-size", "65535"},
       "backup s=65535 d=false n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      {{"restore", "--volume-size=007"},
       "restore s=7 d=false n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-s", "65536"},
       fmt::format(fmt::runtime(invalid), "\"65536\"", "\"65536\"", "value out of range")},
      {{"backup", "-s", "99999999999999999999999"},
       fmt::format(fmt::runtime(invalid), "\"99999999999999999999999\"", "\"99999999999999999999999\"",
                   "value out of range")},
      {{"backup", "-s", "-1"}, fmt::format(fmt::runtime(invalid), "\"-1\"", "\"-1\"", "invalid syntax")},
      {{"backup", "--volume-size", "abc"},
       fmt::format(fmt::runtime(invalid), "\"abc\"", "\"abc\"", "invalid syntax")},
      {{"backup", "-s", "+5"}, fmt::format(fmt::runtime(invalid), "\"+5\"", "\"+5\"", "invalid syntax")},
      {{"backup", "-s", " 5"}, fmt::format(fmt::runtime(invalid), "\" 5\"", "\" 5\"", "invalid syntax")},
      {{"backup", "-s", "0x10"},
       fmt::format(fmt::runtime(invalid), "\"0x10\"", "\"0x10\"", "invalid syntax")},
      {{"backup", "-s="}, fmt::format(fmt::runtime(invalid), "\"\"", "\"\"", "invalid syntax")},
      {{"backup", "-s", "5\n"}, fmt::format(fmt::runtime(invalid), "\"5\\n\"", "\"5\\n\"", "invalid syntax")},
  });
}

TEST(CommandTree, FlagFormsLettersGroupedAndValuesAttached) {
  // In a group, letters are read until one takes a value, which claims the rest of the word or
  // else the next word: -ds5 sets debug and size 5, while -nd sets the namespace to "d" and leaves
  // debug off. One "=" after the letter is dropped, so -p=a=b yields "a=b". A repeated flag keeps
  // its last value, and "--" turns all that follows into words.
  expectOutcomes({
      {{"backup"}, "backup " + kDefaults + " words=[]"},
      {{"restore", "-n", "ns", "-b", "/x", "-p", "proj", "-s", "3", "-d"},
       "restore s=3 d=true n=ns b=/x p=proj words=[]"},
      {{"restore", "--common-namespace=ns", "--backup-path", "/x", "--project-namespace=proj", "--debug"},
       "restore s=1 d=true n=ns b=/x p=proj words=[]"},
      {{"backup", "-dn", "ns"}, "backup s=1 d=true n=ns b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-ds5"}, "backup s=5 d=true n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-s=5"}, "backup s=5 d=false n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-nd"}, "backup s=1 d=false n=d b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-p=a=b"}, "backup s=1 d=false n=dravix-common b=/sharedfolder/pvc p=a=b words=[]"},
      {{"backup", "-d=false", "--debug=0"}, "backup " + kDefaults + " words=[]"},
      {{"backup", "-s", "4", "-s", "6"},
       "backup s=6 d=false n=dravix-common b=/sharedfolder/pvc p= words=[]"},
      // An empty project namespace is the same as none.
      {{"backup", "-p", ""}, "backup " + kDefaults + " words=[]"},
      {{"restore", "--project-namespace="}, "restore " + kDefaults + " words=[]"},
      // Words that are not flags are accepted and ignored by the run.
      {{"backup", "extra", "-d", "words"},
       "backup s=1 d=true n=dravix-common b=/sharedfolder/pvc p= words=[extra,words]"},
      {{"backup", "restore"}, "backup " + kDefaults + " words=[restore]"},
      {{"backup", "--", "-d", "--bogus"}, "backup " + kDefaults + " words=[-d,--bogus]"},
      {{"backup", "-"}, "backup " + kDefaults + " words=[-]"},
  });
}

// Values reach the options byte for byte: blanks, quotes and shell
// characters are no business of the parser, and a value may look like a
// flag when it follows one that takes it.
TEST(CommandTree, ValuesArriveUnchangedWhateverTheyHold) {
  const std::string shell = "ns'\"$(id)`id`;|&<>*?\\ \t~!#";
  const std::string longPath = "/" + std::string(100000, 'x');
  // In "-b -d" the path becomes "-d" and debug stays false; "--" as a value likewise does not end
  // the flags.
  expectOutcomes({
      {{"backup", "-b", "/data/backup dir/", "-p", "team a"},
       "backup s=1 d=false n=dravix-common b=/data/backup dir/ p=team a words=[]"},
      {{"restore", "--common-namespace=" + shell},
       "restore s=1 d=false n=" + shell + " b=/sharedfolder/pvc p= words=[]"},
      {{"restore", "-n", shell}, "restore s=1 d=false n=" + shell + " b=/sharedfolder/pvc p= words=[]"},
      {{"backup", "-p", "a\nb"}, "backup s=1 d=false n=dravix-common b=/sharedfolder/pvc p=a\nb words=[]"},
      {{"backup", "-b", "-d"}, "backup s=1 d=false n=dravix-common b=-d p= words=[]"},
      {{"backup", "--backup-path", "--"}, "backup s=1 d=false n=dravix-common b=-- p= words=[]"},
      {{"backup", "--backup-path", longPath},
       "backup s=1 d=false n=dravix-common b=" + longPath + " p= words=[]"},
  });
}

TEST(CommandTree, ErrorTextsOfFlags) {
  // Shorthand errors name the letter and the whole word it stood in, so -dx blames x in -dx. The
  // two bytes c3 a9 are one UTF-8 character and must be reported as one, not split.
  expectOutcomes({
      {{"backup", "--bogus"}, "unknown flag: --bogus"},
      {{"backup", "--bogus=1"}, "unknown flag: --bogus"},
      {{"backup", "--100%"}, "unknown flag: --100%"},
      {{"backup", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"backup", "-dx"}, "unknown shorthand flag: 'x' in -dx"},
      {{"backup", "-d'"}, "unknown shorthand flag: '\\'' in -d'"},
      {{"backup", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      {{"backup", "--volume-size"}, "flag needs an argument: --volume-size"},
      {{"backup", "-s"}, "flag needs an argument: 's' in -s"},
      {{"backup", "-ds"}, "flag needs an argument: 's' in -ds"},
      {{"backup", "-p"}, "flag needs an argument: 'p' in -p"},
      {{"backup", "--debug=yes"},
       "invalid argument \"yes\" for \"-d, --debug\" flag: strconv.ParseBool: parsing \"yes\": invalid "
       "syntax"},
      {{"backup", "---debug"}, "bad flag syntax: ---debug"},
      // A parse error wins over a help request anywhere on the line.
      {{"backup", "-h", "--bogus"}, "unknown flag: --bogus"},
      // Flags belong to the subcommand and follow its name.
      {{"--debug", "backup"}, "unknown flag: --debug"},
      {{"-s", "5", "backup"}, "unknown shorthand flag: 's' in -s"},
  });
}

TEST(CommandTree, UnknownCommandsWithSuggestions) {
  const std::string didYouMean = "\n\nDid you mean this?\n";
  // Suggestions ignore case and also accept a beginning: "re" finds restore, and the empty word,
  // which begins every name, finds both. Asking for help does not hide an unknown command. Quotes,
  // newlines and the invisible character U+202E come out escaped, so typed text cannot distort the
  // message.
  expectOutcomes({
      {{"bakup"}, "unknown command \"bakup\" for \"vrkctl\"" + didYouMean + "\tbackup\n"},
      {{"RESTOR", "-d"}, "unknown command \"RESTOR\" for \"vrkctl\"" + didYouMean + "\trestore\n"},
      {{"re"}, "unknown command \"re\" for \"vrkctl\"" + didYouMean + "\trestore\n"},
      {{""}, "unknown command \"\" for \"vrkctl\"" + didYouMean + "\tbackup\n\trestore\n"},
      {{"status"}, "unknown command \"status\" for \"vrkctl\""},
      {{"-h", "bakup"}, "unknown command \"bakup\" for \"vrkctl\"" + didYouMean + "\tbackup\n"},
      {{"help", "bakup"}, "unknown command \"bakup\" for \"vrkctl\"" + didYouMean + "\tbackup\n"},
      {{"x\"\n\xe2\x80\xae"}, "unknown command \"x\\\"\\n\\u202e\" for \"vrkctl\""},
  });
}

TEST(CommandTree, HelpIsShownWithoutRunning) {
  // A word after "--" does not select a subcommand, so the root's help appears. A help flag before
  // the name still shows that subcommand's own help.
  expectOutcomes({
      {{}, "help: vrkctl [command]"},
      {{"help"}, "help: vrkctl [command]"},
      {{"-h"}, "help: vrkctl [command]"},
      {{"--help"}, "help: vrkctl [command]"},
      {{"--", "backup"}, "help: vrkctl [command]"},
      {{"backup", "-h"}, "help: vrkctl backup [flags]"},
      {{"backup", "-dh", "extra"}, "help: vrkctl backup [flags]"},
      {{"-h", "restore"}, "help: vrkctl restore [flags]"},
      {{"help", "restore", "extra"}, "help: vrkctl restore [flags]"},
      {{"help", "help"}, "help: vrkctl help [command] [flags]"},
  });
}

TEST(AddFlags, FailsWhenTheFlagsAreAlreadyRegistered) {
  vrkOptions options;
  pvcOptions pvc;
  auto backup = newBackupCommand(options, pvc);
  // The first call must succeed, otherwise the failure below would not come from the repetition.
  // It also shows that newBackupCommand leaves the flags to addFlags.
  ASSERT_TRUE(addFlags(*backup, options, pvc));
  const Status again = addFlags(*backup, options, pvc);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "flag redefined: volume-size");
}

}  // namespace
}  // namespace vrk::cmd
