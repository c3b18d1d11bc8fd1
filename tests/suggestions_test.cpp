/*
 * Checks how a mistyped word leads to proposed names: editDistance measures, suggestionsFor
 * selects and suggestionsText lays out the result.
 */
#include "cli/suggestions.h"

#include <gtest/gtest.h>

namespace vrk::cli {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutionsIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // Swapping two neighbours counts as two edits, as in bcakup. The words restore and backup share
  // no letter, so their distance is the longer length, 7.
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"backup", "backup", 0},
      {"BackUp", "backup", 0},
      {"bakup", "backup", 1},
      {"backupp", "backup", 1},
      {"bcakup", "backup", 2},
      {"kitten", "sitting", 3},
      {"restore", "backup", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(SuggestionsFor, OffersNamesWithinTwoEditsOrStartingWithTheWord) {
  const std::vector<std::string> names = {"backup", "restore"};
  struct Case {
    const char* typed;
    std::vector<std::string> expected;
  };
  // The prefix rule runs one way: a name must start with the typed word. So the empty word offers
  // both names, while restoreall, three edits from restore, offers none.
  const Case cases[] = {
      {"bakup", {"backup"}},
      {"RESTOR", {"restore"}},
      {"re", {"restore"}},
      {"B", {"backup"}},
      // Exactly two edits and no prefix: only the distance can suggest it.
      {"bcakup", {"backup"}},
      {"", {"backup", "restore"}},
      {"bcakpu", {}},
      {"xyz", {}},
      {"restoreall", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(suggestionsFor(c.typed, names), c.expected) << c.typed;
}

TEST(SuggestionsText, IsAnEmptyLineTheQuestionAndOneTabbedLinePerName) {
  EXPECT_EQ(suggestionsText({}), "");
  // The first line feed ends the line printed before, the second makes the empty one.
  EXPECT_EQ(suggestionsText({"backup", "restore"}), "\n\nDid you mean this?\n\tbackup\n\trestore\n");
}

}  // namespace
}  // namespace vrk::cli
