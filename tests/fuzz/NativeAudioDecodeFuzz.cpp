// Property: the audio stream's decoder never crashes; it takes exactly the chunks of whole
// stereo 16-bit frames, each sample lies in [-1, 1), and the samples written back as 16-bit
// little-endian give the chunk's bytes again.
#include "tests/fuzz/FuzzSupport.h"

#include "audio/NativeAudioCore.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    const AudioFormat format = AudioFormat::standard();
    auto buffer = NativeAudioCore::decode(std::span(data, size), format);
    require(buffer.has_value() == (size >= 4 && size % 4 == 0),
            "a chunk taken or refused against its size");
    if (!buffer) {
        return 0;
    }
    require(buffer->frames == static_cast<std::int64_t>(size / 4) && buffer->samples.size() == 2 &&
                buffer->format == format,
            "a buffer of another shape than the chunk");
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const auto& samples = buffer->samples[channel];
        require(samples.size() == size / 4, "a channel of another length than the buffer");
        for (std::size_t frame = 0; frame < samples.size(); ++frame) {
            const float sample = samples[frame];
            require(sample >= -1.0f && sample < 1.0f, "a sample outside [-1, 1)");
            const auto back = static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::lround(sample * 32768.0f)));
            const std::size_t at = frame * 4 + channel * 2;
            require(data[at] == (back & 0xFF) && data[at + 1] == back >> 8,
                    "a sample that does not give its bytes back");
        }
    }
    return 0;
}
