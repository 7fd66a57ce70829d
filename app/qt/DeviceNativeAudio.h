#pragma once

#include "app/AppSeams.h"
#include "audio/NativeAudio.h"

#include <memory>

namespace ostrel {

// Native audio as the App drives it: one NativeAudio per start, its failure to start given as the
// device's own text.
class DeviceNativeAudio : public AppNativeAudio {
public:
    explicit DeviceNativeAudio(std::shared_ptr<NativeAudio> audio) : audio_(std::move(audio)) {}

    std::expected<void, std::string> start() override;
    void stop() override { audio_->stop(); }
    AppSoundStatus status() override;

private:
    std::shared_ptr<NativeAudio> audio_;
};

} // namespace ostrel
