/*
 * Matches a typed word against candidate names by edit distance and by prefix, then formats the
 * matches as text to append to an error. Both tests fold ASCII letters only, so other bytes must
 * match exactly. The names come back in their own spelling.
 */
#include "cli/suggestions.h"

#include <algorithm>
#include <numeric>

namespace vrk::cli {
namespace {

constexpr std::size_t kMaxDistance = 2;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the classic table: row[j] is the distance between the first
  // i bytes of a and the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  // Row for an empty a: reaching the first j bytes of b takes j insertions.
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Still the value of the previous row; it must be read before row[j] is overwritten, because
      // it is the diagonal of the next column.
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> suggestionsFor(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::string typedLower = lowered(typed);
  std::vector<std::string> out;
  for (const std::string& name : candidates) {
    // "bakup" is 1 edit from "backup"; "rest" is 3 from "restore" and matches only as its
    // beginning. An empty typed word begins every name, so it returns all candidates.
    if (editDistance(typed, name) <= kMaxDistance || lowered(name).starts_with(typedLower))
      out.push_back(name);
  }
  return out;
}

std::string suggestionsText(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const std::string& name : suggestions) out += "\t" + name + "\n";
  return out;
}

}  // namespace vrk::cli
