#include "stats/text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vrk::stats {
namespace {

// Widths are counted in characters: counting bytes would widen the columns
// holding "é" and cut the title in the middle of a character.
TEST(TextTable, CountsWidthsInCharactersNotBytes) {
  const TextTable table{
      .title = "Statistiques des données sauvées",
      .header = {"Espace", "Action", "Total"},
      .groups = {{{"équipe", "", ""}, {"", "Sauvé", "3"}}},
  };
  EXPECT_EQ(renderTable(table),
            "┌─────────────────────────┐\n"
            "│ Statistiques des donnée │\n"
            "│ s sauvées               │\n"
            "├────────┬────────┬───────┤\n"
            "│ ESPACE │ ACTION │ TOTAL │\n"
            "├────────┼────────┼───────┤\n"
            "│ équipe │        │       │\n"
            "│        │ Sauvé  │ 3     │\n"
            "└────────┴────────┴───────┘");
}

}  // namespace
}  // namespace vrk::stats
