// Names close to a mistyped command, offered in the unknown command error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::cli {

// Levenshtein distance between a and b, byte by byte, ignoring ASCII case.
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidates, in their order, within an edit distance of 2 of typed or
// beginning with it, both ignoring case.
std::vector<std::string> suggestionsFor(std::string_view typed, const std::vector<std::string>& candidates);

// "" without suggestions; otherwise an empty line, "Did you mean this?" and
// one line per name, a TAB before it; every line ends with a line feed.
std::string suggestionsText(const std::vector<std::string>& suggestions);

}  // namespace vrk::cli
