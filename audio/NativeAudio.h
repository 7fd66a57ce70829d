#pragma once

#include "audio/AudioLibraryMessages.h"
#include "audio/AudioOutput.h"
#include "audio/NativeAudioCore.h"
#include "config/EmulatorAddress.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class WebSocketClient;

// Plays the emulator's audio stream (a WebSocket on 127.0.0.1 sending 44100 Hz stereo signed
// 16-bit little-endian PCM) through an audio output with a small adjustable buffer, correcting
// the drift between the emulator's clock and the device's by one frame per buffer, and opening
// the device again when it is lost. All its state and its socket live on its own queue
// "ostrel.audio"; the rules are NativeAudioCore's.
class NativeAudio : public std::enable_shared_from_this<NativeAudio> {
public:
    struct Options {
        std::uint16_t port = emulator::audioPort;
        // The settings file holding "audioTargetFrames"; the user's own when absent.
        std::optional<std::string> settingsPath;
        std::chrono::milliseconds reconnectDelay{1000};
        std::chrono::milliseconds diagnosticsPeriod{2000};
    };

    // The largest message taken from the stream: as many whole frames as the queue holds at most
    // (16384 frames, 64 KiB, about 0.37 s). The stream sends packets of a few milliseconds (256
    // frames, 1 KiB, from the stand-in), so this leaves a wide margin, while a message that could
    // not be played even onto an empty queue is not the stream: it fails the connection unread.
    static constexpr std::size_t maxMessageBytes = NativeAudioCore::maxQueued * 4;

    // On a real device: std::make_unique<SystemAudioOutput>() plays on the system's own output.
    static std::shared_ptr<NativeAudio> create(std::unique_ptr<AudioOutput> output,
                                               Options options);

    NativeAudio(const NativeAudio&) = delete;
    NativeAudio& operator=(const NativeAudio&) = delete;

    // Set before start(); called on start()'s thread for the device lines, then on the audio
    // queue.
    std::function<void(const std::string&)> log = [](const std::string&) {
    };
    // Set before start(); called on the audio queue with the log's line when the output goes away
    // and when it is back, for a front end that also tells the user elsewhere than in its log.
    std::function<void(const std::string&)> outputChanged = [](const std::string&) {
    };

    // Starts the device, then connects and keeps reconnecting until stop(), and opens the device
    // again whenever it is lost. The device's error when it cannot start; nothing else has
    // happened then.
    std::expected<void, AudioOutputError> start();
    // From any thread; applies from the next buffer on.
    void setTarget(std::int64_t frames);
    // Closes the stream and the device; returns once done. Counters keep their values. Must not
    // be called from the audio queue.
    void stop();

    NativeAudioCore::Counters counters();

    // What a user is shown of the sound.
    struct Status {
        bool playing = false;
        // The output went away and is being opened again.
        bool outputLost = false;
        // The emulator's stream is connected.
        bool streamConnected = false;
        std::int64_t targetInForce = 0;
        std::int64_t userTarget = 0;
        std::string outputName;
        // The stream has been silent a while and the output plays silence of its own.
        bool idle = false;

        bool operator==(const Status&) const = default;
    };
    Status status();

private:
    NativeAudio(std::unique_ptr<AudioOutput> output, Options options);

    void connect();
    void fail(const std::string& description);
    void closeConnection();
    void outputFailed();
    void devicePeriodChanged();
    void reopenLater();
    void reopen();
    AudioPlayer::Consumed completion(std::int64_t frames, std::int64_t generation);
    // A wake for the device that runs `step` on the queue.
    std::function<void()> onQueue(void (*step)(NativeAudio&));

    Options options_;
    // From start() to stop(): ALSA's and JACK's messages go to the log.
    AudioLibraryMessages::Route libraryMessages_;
    // Declared before the output: completions reach it from the player's thread until the
    // output has gone.
    std::shared_ptr<SerialQueue> queue_;
    std::unique_ptr<AudioOutput> output_;
    // Everything below is touched only on the queue.
    NativeAudioCore core_;
    // The current attempt or connection; dropping it ends it.
    std::shared_ptr<WebSocketClient> connection_;
    bool streamConnected_ = false;
    SerialQueue::RepeatingTimer timer_;
};

} // namespace ostrel
