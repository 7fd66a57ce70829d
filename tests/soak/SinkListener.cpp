/*
 * Records a PulseAudio source on a thread of its own and remembers when it carried sound. Each
 * read of 10 ms is judged loud or silent, and loud ones close together are joined into stretches,
 * which soundAfter() searches. A mutex guards the stretches and the time heard up to.
 */
#include "tests/soak/SinkListener.h"

#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace ostrel::soak {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t rate = 44100;
// 10 ms of 16-bit stereo.
constexpr std::size_t readFrames = rate / 100;
// Well below the stand-in's tone (a quarter of full scale), well above a converter's dither.
constexpr int soundLevel = 32768 / 20;
// Reads this close together belong to one stretch of sound.
constexpr auto sameStretch = 60ms;
// Stretches older than this are of no question the soak still asks.
constexpr auto kept = 5min;

} // namespace

SinkListener::SinkListener(std::string server, std::string source)
    : server_(std::move(server)), source_(std::move(source)), heardUpTo_(Clock::now()),
      thread_([this] { listen(); }) {}

SinkListener::~SinkListener() {
    stopping_ = true;
    // Waits for the read or pause under way to end, as the flag is only looked at between them.
    thread_.join();
}

void SinkListener::listen() {
    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // the server's choice for the rest
    // 441 frames of 4 bytes, 1764 in all, so that sound arrives in pieces as short as one read.
    attributes.fragsize = static_cast<std::uint32_t>(readFrames * 4);
    std::array<std::int16_t, readFrames * 2> samples;
    while (!stopping_) {
        int error = 0;
        pa_simple* stream =
            pa_simple_new(server_.c_str(), "ostrel-soak", PA_STREAM_RECORD, source_.c_str(),
                          "the soak's ears", &format, nullptr, &attributes, &error);
        if (stream == nullptr) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        ++connections_;
        // A failed read ends this loop, and the outer one connects again.
        while (!stopping_ && pa_simple_read(stream, samples.data(), sizeof samples, &error) == 0) {
            bool sounding = false;
            // Steps by two, so only the first channel is examined.
            for (std::size_t i = 0; i < samples.size() && !sounding; i += 2) {
                sounding = std::abs(static_cast<int>(samples[i])) > soundLevel;
            }
            heard(Clock::now(), sounding);
        }
        pa_simple_free(stream);
    }
}

void SinkListener::heard(Clock::time_point at, bool sounding) {
    std::lock_guard lock(mutex_);
    heardUpTo_ = at;
    if (!sounding) {
        return;
    }
    // A loud read 40 ms after the last one extends its stretch; one 70 ms after begins another.
    if (!sounding_.empty() && at - sounding_.back().end <= sameStretch) {
        sounding_.back().end = at;
        return;
    }
    std::erase_if(sounding_, [&](const Stretch& stretch) { return at - stretch.end > kept; });
    sounding_.push_back({at, at});
}

std::optional<SinkListener::Clock::duration>
SinkListener::soundAfter(Clock::time_point from, Clock::duration lasting) const {
    std::lock_guard lock(mutex_);
    // For a stretch from 100 to 400 ms, asking from 50 for 200 gives 50; asking from 250 finds
    // only 150 left and moves on.
    for (const Stretch& stretch : sounding_) {
        const auto begin = std::max(stretch.begin, from);
        if (stretch.end >= begin && stretch.end - begin >= lasting) {
            return begin - from;
        }
    }
    return std::nullopt;
}

SinkListener::Clock::time_point SinkListener::heardUpTo() const {
    std::lock_guard lock(mutex_);
    return heardUpTo_;
}

} // namespace ostrel::soak
