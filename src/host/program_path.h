// Finding a program before running it, to tell the operator what is
// missing before a run changes anything rather than half-way through it.
#pragma once

#include <string>
#include <string_view>

namespace vrk::host {

// The file posix_spawnp starts for name: name itself when it holds a '/',
// otherwise the first regular file called name that the tool may execute
// in a folder of PATH (the C library's default path when PATH is unset; an
// empty entry is the current folder). Empty when there is none.
std::string programPath(std::string_view name);

}  // namespace vrk::host
