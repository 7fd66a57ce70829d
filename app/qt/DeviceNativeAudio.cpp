/*
 * Hands the App's start and status calls to the held NativeAudio, turning its error into text and
 * its status into the App's form.
 */
#include "app/qt/DeviceNativeAudio.h"

namespace ostrel {

std::expected<void, std::string> DeviceNativeAudio::start() {
    if (auto started = audio_->start(); !started) {
        return std::unexpected(started.error().description());
    }
    return {};
}

AppSoundStatus DeviceNativeAudio::status() {
    const NativeAudio::Status status = audio_->status();
    // Filled by position, so the order matters.
    return {status.playing,
            status.outputLost,
            status.streamConnected,
            status.targetInForce,
            NativeAudioCore::milliseconds(status.targetInForce),
            status.userTarget,
            status.outputName};
}

} // namespace ostrel
