#pragma once

#include "platform/ChildProcess.h"
#include "tests/support/SoundServer.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ostrel {

// What a private sound server's null sink plays, recorded by parec from the sink's monitor
// and read through a pipe as it arrives. Each read's whole frames (44100 Hz stereo signed 16-bit,
// left then right) go to `onRead` with the steady time of that read, on the recorder's own thread:
// a frame read at time t was captured no later than t, which ties the recording to the clock.
class PipeRecorder {
public:
    static constexpr int rate = 44100;
    static constexpr int channels = 2;
    using Read = std::function<void(std::span<const std::int16_t> samples,
                                    std::chrono::steady_clock::time_point readAt)>;

    PipeRecorder(const testing::SoundServer& server, const std::string& folder, Read onRead)
        : onRead_(std::move(onRead)) {
        const std::string fifo = folder + "/recording.fifo";
        ::mkfifo(fifo.c_str(), 0600);
        // Open for reading first (without waiting for a writer): the recorder's opening of the
        // pipe then finds a reader and does not block its start.
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ChildProcess::Options options;
        options.argv = {"parec",
                        "--device=" + std::string(testing::SoundServer::sink) + ".monitor",
                        "--rate=" + std::to_string(rate),
                        "--channels=" + std::to_string(channels),
                        "--format=s16le",
                        "--raw",
                        "--latency-msec=2"};
        options.environment = server.environment();
        options.stdoutPath = fifo;
        options.stderrPath = folder + "/parec.log";
        if (auto child = ChildProcess::spawn(options)) {
            child_ = std::move(*child);
        } else {
            whyNot_ = "parec cannot be started: " + child.error();
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        reader_ = std::thread([this] { read(); });
    }
    ~PipeRecorder() {
        if (child_) {
            child_->signal(SIGTERM);
            child_->wait(std::chrono::seconds(5));
        }
        reader_.join();
        ::close(fd_);
    }
    PipeRecorder(const PipeRecorder&) = delete;
    PipeRecorder& operator=(const PipeRecorder&) = delete;

    // Empty when recording; else why not.
    const std::string& whyNot() const { return whyNot_; }

private:
    // Reads end at any byte; a partial frame waits at the front of the buffer for its rest.
    void read() {
        constexpr std::size_t frameBytes = channels * sizeof(std::int16_t);
        std::int16_t samples[1024 * channels];
        auto* bytes = reinterpret_cast<char*>(samples);
        std::size_t held = 0;
        for (;;) {
            const auto got = ::read(fd_, bytes + held, sizeof samples - held);
            if (got <= 0) {
                return;
            }
            const auto readAt = std::chrono::steady_clock::now();
            held += static_cast<std::size_t>(got);
            const std::size_t whole = held / frameBytes * frameBytes;
            onRead_({samples, whole / sizeof(std::int16_t)}, readAt);
            std::memmove(bytes, bytes + whole, held - whole);
            held -= whole;
        }
    }

    Read onRead_;
    std::optional<ChildProcess> child_;
    std::string whyNot_;
    int fd_ = -1;
    std::thread reader_;
};

} // namespace ostrel
