/*
 * Checks how a FlagSet registers flags, renders its usage text and reads argument words. Each flag
 * is bound to a local variable of the test: adding the flag writes the default there, and parsing
 * overwrites it, so the tests read results from those variables. Additions and parses return a
 * result that is tested first, because its value or error may be read only in the matching case.
 */
#include "cli/flag_set.h"

#include <gtest/gtest.h>

namespace vrk::cli {
namespace {

// The flags are added out of name order, so the sorted output cannot come from insertion order.
// The widest left part, such as "  -l, --label string", has 20 characters, and help text starts
// three blanks after it; a flag without help gets no trailing blanks.
TEST(FlagSetUsages, SortsByNameAlignsHelpAndShowsOnlyNonZeroDefaults) {
  FlagSet flags;
  bool fetch = false;
  bool verbose = false;
  std::string track;
  std::string label;
  std::uint16_t depth = 0;
  ASSERT_TRUE(flags.addString({"track", 't', "branch to track"}, "main \"x\"", track));
  ASSERT_TRUE(flags.addBool({"fetch", kNoLetter, "fetch after adding"}, true, fetch));
  ASSERT_TRUE(flags.addUint16({"depth", kNoLetter, "history depth"}, 0, depth));
  ASSERT_TRUE(flags.addBool({"verbose", 'v', "say more"}, false, verbose));
  ASSERT_TRUE(flags.addString({"label", 'l', ""}, "", label));

  EXPECT_EQ(flags.usages(),
            "      --depth uint16   history depth\n"
            "      --fetch          fetch after adding (default true)\n"
            "  -l, --label string\n"
            "  -t, --track string   branch to track (default \"main \\\"x\\\"\")\n"
            "  -v, --verbose        say more\n");
}

TEST(FlagSetAdd, SetsTheDefaultAndRefusesATakenNameOrLetter) {
  FlagSet flags;
  std::string first = "unset";
  std::string second;
  ASSERT_TRUE(flags.addString({"name", 'n', ""}, "dflt", first));
  EXPECT_EQ(first, "dflt");

  const auto sameName = flags.addString({"name", 'x', ""}, "", second);
  ASSERT_FALSE(sameName);
  EXPECT_EQ(sameName.error().message(), "flag redefined: name");

  // The name is free here and only the letter clashes. The lookup below shows that a refused flag
  // leaves no entry under its name.
  const auto sameLetter = flags.addString({"other", 'n', ""}, "", second);
  ASSERT_FALSE(sameLetter);
  EXPECT_EQ(sameLetter.error().message(), "flag letter 'n' redefined: other");
  EXPECT_EQ(flags.lookup("other"), nullptr);
}

TEST(FlagSetParse, KeepsNonFlagWordsInOrderAndStopsReadingFlagsAtTheTerminator) {
  FlagSet flags;
  bool debug = false;
  std::string path;
  ASSERT_TRUE(flags.addBool({"debug", 'd', ""}, false, debug));
  ASSERT_TRUE(flags.addString({"path", 'p', ""}, "", path));

  // "-p" consumes "--debug", and a lone "-" is a plain word. The first "--" is dropped, while
  // everything after it, even the second "--", is kept as a word.
  const std::vector<std::string> args = {"a", "-", "-p", "--debug", "b", "--", "-d", "--path=x", "--"};
  const auto words = flags.parse(args);
  ASSERT_TRUE(words) << words.error().message();
  // A value flag takes the next word even when it looks like a flag.
  EXPECT_EQ(path, "--debug");
  EXPECT_FALSE(debug);
  EXPECT_EQ(*words, (std::vector<std::string>{"a", "-", "b", "-d", "--path=x", "--"}));
}

TEST(FlagSetParse, RejectsMalformedLongFlags) {
  FlagSet flags;
  bool debug = false;
  ASSERT_TRUE(flags.addBool({"debug", 'd', ""}, false, debug));
  // One has a third dash where the name should start, the other an empty name before "=".
  for (const std::string word : {"---debug", "--=debug"}) {
    const std::vector<std::string> args = {word};
    const auto words = flags.parse(args);
    ASSERT_FALSE(words) << word;
    EXPECT_EQ(words.error().message(), "bad flag syntax: " + word);
  }
}

TEST(FlagSetFlagWords, CountsTheWordsOfAWellFormedFlagWithoutSettingIt) {
  FlagSet flags;
  bool debug = false;
  std::string path = "unchanged";
  ASSERT_TRUE(flags.addBool({"debug", 'd', ""}, false, debug));
  ASSERT_TRUE(flags.addString({"path", 'p', ""}, "unchanged", path));
  struct Case {
    std::vector<std::string> args;
    std::size_t words;
  };
  // In "-dp" the boolean d takes no value, so p follows and claims the next word, giving 2; in
  // "-dpx" the x is already p's value, giving 1. A missing value, an unknown flag or a non-flag
  // word gives 0.
  const Case cases[] = {
      {{"--debug", "x"}, 1},
      {{"-d", "x"}, 1},
      {{"--path", "x"}, 2},
      {{"--path=x", "y"}, 1},
      {{"-dp", "x"}, 2},
      {{"-dpx", "y"}, 1},
      {{"-p"}, 0},
      {{"--path"}, 0},
      {{"--other"}, 0},
      {{"-dz"}, 0},
      {{"word"}, 0},
      {{"--"}, 0},
      {{"-"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(flags.flagWords(c.args, 0), c.words) << c.args[0];
  EXPECT_FALSE(debug);
  EXPECT_EQ(path, "unchanged");
}

}  // namespace
}  // namespace vrk::cli
