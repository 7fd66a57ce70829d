#pragma once

#include <string>

namespace ostrel {

// The shortest decimal text that reads back as the same float, with ".0" kept on whole numbers:
// 0 -> "0.0", 0.73f -> "0.73" (not the double's 0.7300000190734863).
std::string sampleText(float value);

} // namespace ostrel
