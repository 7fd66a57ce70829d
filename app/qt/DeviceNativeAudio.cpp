/*
 * Forwards a start to the held audio and turns its error into text.
 */
#include "app/qt/DeviceNativeAudio.h"

namespace ostrel {

std::expected<void, std::string> DeviceNativeAudio::start() {
    if (auto started = audio_->start(); !started) {
        return std::unexpected(started.error().description());
    }
    return {};
}

} // namespace ostrel
