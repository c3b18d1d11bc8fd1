/*
 * Renders a TextTable as framed text. The header and rows fix the column widths first, and each
 * later line is built from those widths so that the borders meet. Widths count UTF-8 characters
 * rather than bytes, which is why padding and cutting go through displayWidth and splitAtWidth
 * instead of string sizes.
 */
#include "stats/text_table.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace vrk::stats {

namespace {

// UTF-8 continuation bytes have the top bits 10: é is C3 A9, and only A9 matches.
bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that start a character, so the three-byte ─ counts as 1. Double-width
// characters also count as 1.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !isContinuationByte(c); }));
}

// The first `width` characters of text, and what is left after them.
std::pair<std::string_view, std::string_view> splitAtWidth(std::string_view text, std::size_t width) {
  std::size_t end = 0;
  // The width test waits for the next starting byte, so a character is never cut in two: aéb at
  // width 2 splits into aé and b.
  for (std::size_t characters = 0; end < text.size(); ++end) {
    if (isContinuationByte(text[end])) continue;
    if (characters == width) break;
    ++characters;
  }
  return {text.substr(0, end), text.substr(end)};
}

std::string_view stripSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // The min keeps the unsigned subtraction from wrapping when text is wider than width; such text
  // is returned uncut.
  out.append(width - std::min(width, displayWidth(text)), ' ');
  return out;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  // Changes ASCII letters only, leaving the bytes of multi-byte characters intact.
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string& cell(const Row& row, std::size_t column) {
  // Static, so that the returned reference stays valid for a missing cell.
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

// The header sets the number of columns: shorter rows get blank cells, and extra cells are not
// shown.
std::vector<std::size_t> columnWidths(const TextTable& table) {
  std::vector<std::size_t> widths;
  for (const std::string& heading : table.header) widths.push_back(displayWidth(heading));
  for (const auto& group : table.groups) {
    for (const Row& row : group) {
      for (std::size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(widths[c], displayWidth(cell(row, c)));
    }
  }
  return widths;
}

// A horizontal line: left corner, the column segments joined by `joint`, right corner.
std::string rule(const std::vector<std::size_t>& widths, std::string_view left, std::string_view joint,
                 std::string_view right) {
  std::string line(left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) line += joint;
    // The 2 covers the space that rowLine puts on each side of a cell.
    line += repeated("─", widths[c] + 2);
  }
  return line += right;
}

std::string rowLine(const Row& row, const std::vector<std::size_t>& widths) {
  std::string line = "│";
  // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `" " + padded(...)` (-Wrestrict).
  for (std::size_t c = 0; c < widths.size(); ++c) {
    line += ' ';
    line += padded(cell(row, c), widths[c]);
    line += " │";
  }
  return line;
}

// The title cut into pieces of exactly `width` characters, cuts falling
// inside words too; each piece is stripped and padded back to `width`. A
// title never widens the table, so with no room it is left out.
std::vector<std::string> titleLines(std::string_view title, std::size_t width) {
  std::vector<std::string> lines;
  // At width 0 the split would take no character and the loop would not end. A single empty column
  // gives this case: 4 wide, less 4 for the title's frame.
  while (width > 0 && !title.empty()) {
    auto [piece, rest] = splitAtWidth(title, width);
    lines.push_back("│ " + padded(stripSpaces(piece), width) + " │");
    title = rest;
  }
  return lines;
}

Row upperCase(const Row& row) {
  Row out;
  for (const std::string& text : row) out.push_back(upperCase(text));
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

std::string renderTable(const TextTable& table) {
  const std::vector<std::size_t> widths = columnWidths(table);
  // Columns 3 and 5 wide give 3 bars + 5 + 7 = 15, the length of each rule. The top line then has
  // 13 dashes between its corners, and the title gets 11 characters.
  std::size_t tableWidth = widths.size() + 1;  // the vertical bars
  for (std::size_t width : widths) tableWidth += width + 2;
  const std::string separator = rule(widths, "├", "┼", "┤");

  std::vector<std::string> lines = {"┌" + repeated("─", tableWidth - 2) + "┐"};
  std::ranges::move(titleLines(table.title, tableWidth - std::min<std::size_t>(tableWidth, 4)),
                    std::back_inserter(lines));
  lines.push_back(rule(widths, "├", "┬", "┤"));
  lines.push_back(rowLine(upperCase(table.header), widths));
  lines.push_back(separator);
  for (std::size_t g = 0; g < table.groups.size(); ++g) {
    // Separates groups only from each other; the header's separator precedes the first, and the
    // bottom rule closes the last.
    if (g > 0) lines.push_back(separator);
    for (const Row& row : table.groups[g]) lines.push_back(rowLine(row, widths));
  }
  lines.push_back(rule(widths, "└", "┴", "┘"));
  return joinLines(lines);
}

}  // namespace vrk::stats
