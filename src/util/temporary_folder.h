// Where the tool keeps files of its own for the length of a run.
#pragma once

#include <string>

namespace vrk {

// TMPDIR when it names a folder, /tmp otherwise.
std::string temporaryFolder();

}  // namespace vrk
