#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

// The file of the page folder that an HTTP request target names: "/touch" (with or without a
// query) is index.html, "/touch/<path>" that path. Nothing outside the folder can be named:
// segments are percent-decoded first, and ".", "..", empty segments and segments holding a
// slash, backslash or NUL give no file, as does any other path.
std::optional<std::filesystem::path> pageFileFor(std::string_view target,
                                                 const std::filesystem::path& pageDir);

// The Content-Type of a page file, by its extension.
std::string_view contentTypeFor(const std::filesystem::path& file);

} // namespace ostrel
