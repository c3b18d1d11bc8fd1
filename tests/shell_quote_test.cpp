// Shell words as the debug lines and the wipe line show them: plain values
// stay as they are, anything a shell would read differently is quoted so
// that it reads back as the one word it is.
#include "host/shell_quote.h"

#include <gtest/gtest.h>

#include "support/kubesim_process.h"

namespace vrk::host {
namespace {

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* word;
    const char* shown;
  };
  const Case cases[] = {
      {"mnt/projects-pvc/team-a/data-0", "mnt/projects-pvc/team-a/data-0"},
      {"--same-owner", "--same-owner"},
      {"/backup/a_b@c%d+e=f:g,h.", "/backup/a_b@c%d+e=f:g,h."},
      {"", "''"},
      {"my backup", "'my backup'"},
      {"$(rm -rf /)", "'$(rm -rf /)'"},
      {"it's", "'it'\\''s'"},
      {"a*b?[c]", "'a*b?[c]'"},
      {"~root", "'~root'"},
      {"x;y|z&", "'x;y|z&'"},
      {"line\nbreak", "'line\nbreak'"},
      {"sauvegardé", "'sauvegardé'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.word), c.shown) << c.word;
}

// The quoted words, given to a real shell, come back as the same words.
TEST(ShellQuote, ASkellReadsTheWordsBack) {
  const std::vector<std::string> words = {"plain", "",     "two words", "it's", "$(echo no)",
                                          "`x`",   "a\"b", "tab\there", "é ü",  "*"};
  const auto result = test::runCommand(
      {"/bin/sh", "-c", "for w in " + shellWords(words) + "; do printf '%s\\n' \"$w\"; done"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string expected;
  for (const auto& word : words) expected += word + "\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace
}  // namespace vrk::host
