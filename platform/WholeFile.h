#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace ostrel {

// Writes all of `text` to `fd`, going on after an interrupted or short write; false, with errno
// set, when a write fails.
bool writeAll(int fd, std::string_view text);

// Replaces the file at `path` by one holding `text`, whole or not at all: written to a temporary
// file beside it (made readable by this user alone while it is written), flushed, given `mode`,
// renamed over the old one, and the folder flushed, so that a crash leaves the old file or the
// new, never a part of either. The errno of the step that failed; the temporary file is gone then.
std::expected<void, int> replaceFileWhole(const std::string& path, std::string_view text,
                                          mode_t mode);

} // namespace ostrel
