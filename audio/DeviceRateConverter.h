#pragma once

#include "audio/AudioOutput.h"
#include "audio/ScheduledBuffers.h"

#include <samplerate.h>

#include <cstddef>
#include <expected>
#include <vector>

namespace ostrel {

// The scheduled buffers' frames at a device's own rate, for a player whose device does not run
// at the stream's: libsamplerate converts on the device's thread, taking the buffers' frames as
// it needs them; at the stream's rate they pass as they are. Prepared off the device's thread;
// pull() and reset() then neither lock nor allocate, and belong to the buffers' consumer side.
class DeviceRateConverter {
public:
    explicit DeviceRateConverter(int channels) : channels_(channels) {}
    ~DeviceRateConverter();
    DeviceRateConverter(const DeviceRateConverter&) = delete;
    DeviceRateConverter& operator=(const DeviceRateConverter&) = delete;

    // For a device at `deviceRate`; libsamplerate's error when it cannot convert.
    std::expected<void, AudioOutputError> prepare(double deviceRate);
    void release();

    // Up to `frames` device frames into `out`, interleaved; the frames written, fewer when the
    // buffers run dry.
    std::size_t pull(ScheduledBuffers& buffers, float* out, std::size_t frames);
    // Forgets what it holds of audio the buffers dropped (their beginPeriod() said so), so the
    // old audio's tail does not sound before the new.
    void reset();

private:
    const int channels_;
    // Present while the device's rate is not the stream's.
    SRC_STATE* converter_ = nullptr;
    double ratio_ = 1;
    // The converter's input, interleaved, sized once: frames taken from the buffers and how many
    // of them the converter has used.
    std::vector<float> input_;
    std::size_t inputFrames_ = 0;
    std::size_t inputUsed_ = 0;
};

} // namespace ostrel
