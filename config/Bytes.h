#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;

// Upper-case hex bytes separated by single spaces ("90 24 7F"); empty input gives "".
std::string hexString(std::span<const std::uint8_t> bytes);

} // namespace ostrel
