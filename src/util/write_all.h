// Writing a whole buffer to a file descriptor.
#pragma once

#include <string_view>

#include "util/error.h"

namespace vrk {

// Writes every byte, resuming after partial writes and interruptions. On
// failure the error's text is the system's (errnoText), with nothing added,
// so callers word the context themselves.
Status writeAll(int fd, std::string_view bytes);

}  // namespace vrk
