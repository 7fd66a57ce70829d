#include "audio/DeviceRateConverter.h"

namespace ostrel {

namespace {

// Frames the converter takes from the buffers at a time: little, so that the queue, not the
// converter's input, holds the audio waiting (a converter that took 512 frames at a time would
// empty a queue held at 256 on every period).
constexpr std::size_t converterChunk = 64;

} // namespace

DeviceRateConverter::~DeviceRateConverter() {
    release();
}

std::expected<void, AudioOutputError> DeviceRateConverter::prepare(double deviceRate) {
    release();
    if (deviceRate == static_cast<double>(streamRate)) {
        return {};
    }
    int error = 0;
    converter_ = src_new(SRC_SINC_FASTEST, channels_, &error);
    if (!converter_) {
        return std::unexpected(AudioOutputError{src_strerror(error)});
    }
    ratio_ = deviceRate / static_cast<double>(streamRate);
    input_.assign(converterChunk * static_cast<std::size_t>(channels_), 0.0f);
    inputFrames_ = inputUsed_ = 0;
    return {};
}

void DeviceRateConverter::release() {
    if (converter_) {
        src_delete(converter_);
        converter_ = nullptr;
    }
}

void DeviceRateConverter::reset() {
    if (converter_) {
        src_reset(converter_);
        inputFrames_ = inputUsed_ = 0;
    }
}

// Feeds the converter from the buffers until the output is full or the buffers are dry. Every
// round either takes input or gives output, so it ends.
std::size_t DeviceRateConverter::pull(ScheduledBuffers& buffers, float* out, std::size_t frames) {
    if (!converter_) {
        return buffers.pull(out, frames, channels_);
    }
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t written = 0;
    while (written < frames) {
        if (inputUsed_ == inputFrames_) {
            inputFrames_ = buffers.pull(input_.data(), converterChunk, channels_);
            inputUsed_ = 0;
            if (inputFrames_ == 0) {
                break;
            }
        }
        SRC_DATA data{};
        data.data_in = input_.data() + inputUsed_ * channels;
        data.input_frames = static_cast<long>(inputFrames_ - inputUsed_);
        data.data_out = out + written * channels;
        data.output_frames = static_cast<long>(frames - written);
        data.src_ratio = ratio_;
        if (src_process(converter_, &data) != 0 ||
            (data.input_frames_used == 0 && data.output_frames_gen == 0)) {
            break;
        }
        inputUsed_ += static_cast<std::size_t>(data.input_frames_used);
        written += static_cast<std::size_t>(data.output_frames_gen);
    }
    return written;
}

} // namespace ostrel
