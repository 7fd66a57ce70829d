#pragma once

#include <string>

namespace ostrel {

// Appends the UTF-8 encoding of a Unicode scalar value.
void appendUtf8(std::string& out, unsigned codePoint);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the usual decoder rule).
std::string replaceInvalidUtf8(std::string bytes);

} // namespace ostrel
