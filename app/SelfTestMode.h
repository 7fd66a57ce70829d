#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <sys/types.h>

namespace ostrel {

// `ostrel --self-test`: checks the app's pure parts with no window, port, audio device or network
// connection, printing one pass line per check.
struct SelfTestMode {
    static constexpr const char* argument = "--self-test";

    // Whether any argument after the program's name asks for it, in whatever position.
    static bool requested(std::span<char* const> argv);

    // Direct touch, native audio, then the root resolution, stopping at the first that fails.
    // The exit status: 0 when all passed, 1 otherwise.
    static int run(std::ostream& out, const std::function<bool(std::ostream&)>& nativeAudioCheck,
                   const std::string& temporaryDirectory, pid_t processID);
};

} // namespace ostrel
