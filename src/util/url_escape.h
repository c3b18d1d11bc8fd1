// Escaping of URL parts as the standard client escapes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk {

// A query value or form field: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte %XX.
std::string queryEscape(std::string_view text);

// A path: also keeps "/" and "$&+,:;=@".
std::string pathEscape(std::string_view text);

// "k1=v1&k2=v2" with keys and values escaped, in the given order.
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vrk
