#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The desktop's sound settings, opened by "Sound Settings…": PulseAudio's volume control when
// installed, else a desktop's own settings program on its sound page.
struct SoundSettings {
    static constexpr const char* notFound =
        "Sound settings not found: install pavucontrol or a desktop's settings program";

    // The command of the first program found in a folder of `pathVariable` (colon-separated, as
    // PATH), its first argument the program's full path; absent when none is installed.
    static std::optional<std::vector<std::string>> find(std::string_view pathVariable);
};

} // namespace ostrel
