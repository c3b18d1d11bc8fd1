// Double-quoted rendering of a text inside an error message, with control
// characters, quotes, backslashes and invalid UTF-8 escaped.
#pragma once

#include <string>
#include <string_view>

namespace vrk::k8s {

std::string quotedText(std::string_view text);

}  // namespace vrk::k8s
