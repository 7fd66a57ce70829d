#include "config/FileText.h"

#include <cstdio>
#include <memory>

namespace ostrel {

std::optional<std::string> readFileText(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    // A folder opens but fails to read, hence the check after reading.
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace ostrel
