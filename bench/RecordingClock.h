#pragma once

#include "bench/PipeRecorder.h"
#include "runtime/LatencyReport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace ostrel {

namespace recording {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

inline double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// How long `frames` frames of the recording (44100 Hz) last.
inline Clock::duration framesDuration(double frames) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / PipeRecorder::rate));
}

} // namespace recording

// The recording's frames tied to the steady clock by the reads of the pipe. A read at time t that
// brought the frames read so far to N says frame N was captured no later than t, so the earliest
// t - N / 44100 among the reads is the tightest tie. The sink's clock runs off the steady clock (a
// PulseAudio null sink that renders small blocks by over a thousand parts per million, as it rounds
// each block's time down to the microsecond), which over a run of half a minute adds up to tens of
// milliseconds and over a second to a millisecond or more: a frame is tied by the best of the reads
// within a tenth of a second of it, some seventy of them.
class RecordingClock {
public:
    using Time = recording::Time;

    struct Read {
        std::size_t frames = 0; // read so far
        Time at;
    };

    RecordingClock() = default;
    explicit RecordingClock(std::vector<Read> reads) : reads_(std::move(reads)) {}

    bool empty() const { return reads_.empty(); }
    std::size_t reads() const { return reads_.size(); }

    Time timeOf(double frame) const {
        return offsetNear(static_cast<std::size_t>(std::max(frame, 0.0))) +
               recording::framesDuration(frame);
    }
    double frameAt(Time time) const {
        auto read = std::lower_bound(reads_.begin(), reads_.end(), time,
                                     [](const Read& r, Time t) { return r.at < t; });
        const std::size_t near = read == reads_.end() ? reads_.back().frames : read->frames;
        return std::chrono::duration<double>(time - offsetNear(near)).count() * PipeRecorder::rate;
    }
    // How much faster than 44100 frames per steady second the recording ran, in parts per million.
    double driftPpm() const {
        const std::size_t first =
            reads_.front().frames + static_cast<std::size_t>(PipeRecorder::rate);
        const std::size_t last =
            reads_.back().frames - static_cast<std::size_t>(PipeRecorder::rate);
        if (last <= first) {
            return 0;
        }
        const double steady = std::chrono::duration<double>(timeOf(static_cast<double>(last)) -
                                                            timeOf(static_cast<double>(first)))
                                  .count();
        return (static_cast<double>(last - first) / PipeRecorder::rate / steady - 1) * 1e6;
    }
    // How far behind the best tie near it the median read came: how loose one read's tie is.
    double medianSlackMs() const {
        std::vector<double> slack;
        for (const Read& read : reads_) {
            slack.push_back(recording::ms(tie(read) - offsetNear(read.frames)));
        }
        std::sort(slack.begin(), slack.end());
        return percentileOfSorted(slack, 0.5);
    }

private:
    static Time tie(const Read& read) {
        return read.at - recording::framesDuration(static_cast<double>(read.frames));
    }
    // When frame 0 was captured, by the reads within a tenth of a second of `frame` (the nearest
    // read when none is that close).
    Time offsetNear(std::size_t frame) const {
        const auto window = static_cast<std::size_t>(PipeRecorder::rate / 10);
        auto from =
            std::lower_bound(reads_.begin(), reads_.end(), frame > window ? frame - window : 0,
                             [](const Read& r, std::size_t f) { return r.frames < f; });
        auto to = std::upper_bound(from, reads_.end(), frame + window,
                                   [](std::size_t f, const Read& r) { return f < r.frames; });
        if (from == to) {
            from = to == reads_.end() ? to - 1 : to;
            to = from + 1;
        }
        Time best = tie(*from);
        for (auto read = from; read != to; ++read) {
            best = std::min(best, tie(*read));
        }
        return best;
    }

    std::vector<Read> reads_;
};

// The recording as it is read, on the recorder's thread.
class Recording {
public:
    using Time = recording::Time;

    void add(std::span<const std::int16_t> samples, Time readAt) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        reads_.push_back({samples_.size() / PipeRecorder::channels, readAt});
    }
    std::vector<std::int16_t> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    RecordingClock clock() const {
        std::lock_guard lock(mutex_);
        return RecordingClock(reads_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<RecordingClock::Read> reads_;
};

} // namespace ostrel
