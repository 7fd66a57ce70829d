#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::testing {

// A file's bytes; empty when it cannot be read.
inline std::string fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace ostrel::testing
