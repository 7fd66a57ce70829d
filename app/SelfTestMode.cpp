/*
 * Detects the self-test argument and turns three chained checks, all writing to one stream, into
 * an exit status.
 */
#include "app/SelfTestMode.h"

#include "app/App.h"
#include "app/DirectTouchReceiver.h"

#include <algorithm>
#include <string_view>

namespace ostrel {

bool SelfTestMode::requested(std::span<char* const> argv) {
    // The size check comes first because begin() + 1 would lie outside the range when argv is
    // empty.
    return argv.size() > 1 && std::any_of(argv.begin() + 1, argv.end(), [](const char* given) {
               return given != nullptr && std::string_view(given) == argument;
           });
}

int SelfTestMode::run(std::ostream& out, const std::function<bool(std::ostream&)>& nativeAudioCheck,
                      const std::string& temporaryDirectory, pid_t processID) {
    const bool passed = DirectTouchReceiver::selfTest(out) && nativeAudioCheck(out) &&
                        App::selfTest(out, temporaryDirectory, processID);
    out.flush();
    return passed ? 0 : 1;
}

} // namespace ostrel
