#pragma once

#include "audio/BufferedAudioOutput.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_sink_info;
struct pa_buffer_attr;
struct pa_operation;

namespace ostrel {

// The player on the desktop's sound server, PulseAudio or PipeWire's PulseAudio service, spoken to
// directly. The stream goes to the server at its own 44100 Hz and the server converts it to the
// sink's rate. Through ALSA's PulseAudio plugin a device takes a whole second of audio at the start
// and then large periods; here the buffer the server keeps and the period it asks for are set by
// us, so the queue before it can stay small.
class PulseAudioOutput : public BufferedAudioOutput {
public:
    struct Options {
        // A sink whose name is exactly this; the server's default sink when absent.
        std::optional<std::string> sink;
        // The most the server asks for at a time, in stream frames; it may round this (PipeWire
        // asks for no less than its own smallest, some 256 frames at 48000 Hz).
        std::int64_t periodFrames = 16;
        // The audio the server holds ahead of the sink, in periods. Four periods of 16 frames,
        // 1.5 ms, are about the smallest buffer a bare client of a quiet PulseAudio holds (32 to
        // 64 frames in the pad-to-sound benchmark): the queue in front covers a late message of
        // the emulator's stream, so the server's buffer need only cover the server's own
        // hiccups, and each frame of it is latency.
        std::int64_t bufferedPeriods = 4;
        // While idle: the buffer the server keeps, and the most it asks for at a time, in stream
        // frames. A third of a second in requests of a tenth wakes either side ten times a second
        // where the small buffer wakes them hundreds of times.
        std::int64_t idleBufferFrames = 16384;
        std::int64_t idlePeriodFrames = 4096;
    };

    PulseAudioOutput() : PulseAudioOutput(Options{}) {}
    explicit PulseAudioOutput(Options options);
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    std::string name() const override { return name_; }
    double sampleRate() const override { return sinkRate_; }
    int channels() const override { return deviceChannels; }
    double latencySeconds() const override { return latency_; }
    std::int64_t periodFrames() const override { return period_; }
    std::string devicePriority() const override { return priority_; }
    // From the player's thread. Leaving idle drops the silence the server holds (PulseAudio rewinds
    // what the sink has taken of it) and fills the small buffer from the queue as soon as the
    // server has; the request for the small buffer goes first, so the server keeps no more than
    // that.
    void setIdle(bool idle) override;

    static constexpr int deviceChannels = 2;

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onFlushed(pa_stream* stream, int success, void* self);
    void render(std::size_t bytes);
    void writeSilence(std::size_t bytes);
    void noteHeld();
    void write(std::size_t bytes, bool fromQueue);
    bool isOpen() const override { return stream_ != nullptr; }
    // Fails when no server answers within a few seconds, or the stream is refused.
    std::expected<void, AudioOutputError> open() override;
    std::expected<void, AudioOutputError> connectContext();
    std::expected<void, AudioOutputError> connectStream();
    void describeSink();
    pa_buffer_attr bufferAttributes(bool idle) const;
    void raiseLoopPriority();
    AudioOutputError contextError(const std::string& what) const;
    void close() override;

    Options options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string name_ = "PulseAudio";
    double sinkRate_ = 0;
    double latency_ = 0;
    std::int64_t period_ = 0;
    // The server's buffer as granted for playing, not idle, and what it held of it on average
    // (loop thread only).
    std::uint32_t smallBufferBytes_ = 0;
    double heldWhilePlaying_ = 0;
    std::int64_t lastTimingAt_ = 0;
    std::string priority_;
    // From a successful open() to close(), under the loop's lock: a context or stream that fails
    // meanwhile is the output lost.
    bool running_ = false;
    // Under the loop's lock: the stream plays at its idle buffer; the flush that ends it, until
    // the server has carried it out; and whether a request was answered with silence meanwhile.
    bool idle_ = false;
    pa_operation* flushing_ = nullptr;
    bool answeredMeanwhile_ = false;
};

} // namespace ostrel
