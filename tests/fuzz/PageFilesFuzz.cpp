// Property: whatever request target an HTTP client sends, the file the stand-in would serve lies
// inside its page folder: the folder itself followed only by plain names (no ".", "..", empty
// name, slash, backslash or NUL), so the path cannot leave the folder however it is resolved.
#include "tests/fuzz/FuzzSupport.h"

#include "sim/emulator/EmulatorServerPageFiles.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::fuzz::require;
    const std::filesystem::path pageDir = "/srv/ostrel/page";
    auto file = ostrel::pageFileFor(ostrel::fuzz::text(data, size), pageDir);
    if (!file) {
        return 0;
    }
    require(file->is_absolute() && file->lexically_normal() == *file,
            "a page file path that is not plain: " + file->string());
    const auto relative = file->lexically_relative(pageDir);
    require(!relative.empty() && *relative.begin() != ".." && relative.is_relative(),
            "a page file outside the page folder: " + file->string());
    for (const auto& name : relative) {
        const std::string part = name.string();
        require(!part.empty() && part != "." && part != ".." &&
                    part.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                "a page file path with a name that is not plain: " + file->string());
    }
    return 0;
}
