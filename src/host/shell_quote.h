// Shell words for display: how a command the tool runs as an argument vector
// would be typed at a POSIX shell. Nothing here is ever handed to a shell on
// the host; the texts serve log lines and the wipe line of the transfer pod,
// which the container's shell runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrk::host {

// word unchanged when it holds only characters that no shell treats
// specially (letters, digits and _@%+=:,./-) and is not empty; otherwise
// word in single quotes, each ' written as '\''.
std::string shellQuote(std::string_view word);

// The words quoted one by one and joined by single blanks.
std::string shellWords(const std::vector<std::string>& words);

}  // namespace vrk::host
