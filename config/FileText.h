#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The whole file as bytes, or absent when it cannot be opened or read (a folder, for one).
std::optional<std::string> readFileText(const std::string& path);

} // namespace ostrel
