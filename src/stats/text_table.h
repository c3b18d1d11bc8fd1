// A framed text table rendered to a string.
//
// The frame (a title cut into pieces of a fixed number of characters inside
// the table's own width, separators between row groups, light box-drawing
// characters, no colour) is not what any table library on this system draws,
// so the rendering is written here.
#pragma once

#include <string>
#include <vector>

namespace vrk::stats {

using Row = std::vector<std::string>;

struct TextTable {
  std::string title;
  Row header;  // printed in upper case; its cells, at least one, fix the columns
  // Data rows in groups; a separator line is drawn between two groups.
  std::vector<std::vector<Row>> groups;
};

// The table's lines joined by LF, without a final LF. Widths count
// characters (UTF-8 code points), each taken as one terminal column. A row
// shorter than the header has empty cells at its end.
std::string renderTable(const TextTable& table);

}  // namespace vrk::stats
