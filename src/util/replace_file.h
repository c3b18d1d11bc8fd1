// Replacing a file's content so that a reader sees the old content or the new
// one, never a part: a full disk or a crash mid-write leaves the file as it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace vrk {

// Writes content to a new file beside path's target (a link is followed and
// stays a link), with the target's mode and, where allowed, its owner, syncs
// it and renames it over the target. On failure the target is unchanged, no
// new file is left behind and the error reads "<operation> <file>: <reason>".
Status replaceFile(const std::string& path, std::string_view content);

// The same for a file that need not exist yet: whatever is at path (a link
// too) is replaced by a file of the caller's with the given mode.
Status putFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace vrk
