#include "audio/JackAudioOutput.h"

#include "audio/AudioLibraryMessages.h"

#include <jack/thread.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ostrel {

namespace {

// Frames the process callback takes from the converter at a time.
constexpr std::size_t runFrames = 256;

std::string serverName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

AudioOutputError openError(jack_status_t status) {
    if ((status & JackServerFailed) != 0) {
        return {"JACK: no server \"" + serverName() + "\" answers"};
    }
    if ((status & JackVersionError) != 0) {
        return {"JACK: the server \"" + serverName() + "\" speaks another protocol version"};
    }
    std::ostringstream text;
    text << "JACK: the server \"" << serverName() << "\" refuses the client (status 0x" << std::hex
         << static_cast<unsigned>(status) << ")";
    return {text.str()};
}

// The process thread is JACK's, made real-time by JACK when its server runs so. What it runs at
// is read from the thread itself: the library's own figure (jack_client_real_time_priority) is
// what it would ask for, and PipeWire's gives one (-6) where the system granted none.
std::string processThreadPriority(jack_client_t* client) {
    if (jack_is_realtime(client) == 0) {
        return "normal priority (the JACK server runs without real-time)";
    }
    int policy = 0;
    sched_param parameters{};
    const pthread_t thread = jack_client_thread_id(client);
    if (thread != pthread_t{} && pthread_getschedparam(thread, &policy, &parameters) == 0 &&
        ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO ||
         (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR)) {
        return "real-time priority " + std::to_string(parameters.sched_priority) + " (JACK)";
    }
    return "normal priority (JACK's real-time was not granted)";
}

} // namespace

bool JackAudioOutput::serverAnswers() {
    // No server is an answer here, not a fault: the library's words for it are not shown.
    const AudioLibraryMessages::JackHush hush;
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("Ostrel (listing)", JackNoStartServer, &status);
    if (probe == nullptr) {
        return false;
    }
    jack_client_close(probe);
    return true;
}

JackAudioOutput::JackAudioOutput(Options options) : options_(options) {}

JackAudioOutput::~JackAudioOutput() {
    stopEngine();
}

std::expected<void, AudioOutputError> JackAudioOutput::open() {
    shutDown_.store(false, std::memory_order_relaxed);
    periodSet_.store(false, std::memory_order_relaxed);
    closing_.store(false, std::memory_order_relaxed);
    jack_status_t status{};
    // Never starts a server of its own: one the user did not start would play nowhere they hear.
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (!client_) {
        return std::unexpected(openError(status));
    }
    sampleRate_ = jack_get_sample_rate(client_);
    if (auto prepared = converter_.prepare(sampleRate_); !prepared) {
        return prepared;
    }
    interleaved_.assign(runFrames * deviceChannels, 0.0f);
    if (auto registered = registerPorts(); !registered) {
        return registered;
    }
    jack_set_process_callback(client_, &JackAudioOutput::onProcess, this);
    jack_set_xrun_callback(client_, &JackAudioOutput::onXrun, this);
    jack_on_info_shutdown(client_, &JackAudioOutput::onShutdown, this);
    jack_set_buffer_size_callback(client_, &JackAudioOutput::onBufferSize, this);
    watcher_ = std::thread([this] { watch(); });
    if (jack_activate(client_) != 0) {
        return std::unexpected(
            AudioOutputError{"JACK: the server \"" + serverName() + "\" does not run the client"});
    }
    describe(connectPorts());
    return {};
}

std::expected<void, AudioOutputError> JackAudioOutput::registerPorts() {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        ports_[i] =
            jack_port_register(client_, portNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!ports_[i]) {
            return std::unexpected(
                AudioOutputError{std::string("JACK: the server refuses the port ") + portNames[i]});
        }
    }
    return {};
}

// With the automatic connection, the first two physical playback ports, left to the first: the
// ports connected to.
std::vector<std::string> JackAudioOutput::connectPorts() {
    std::vector<std::string> connected;
    if (options_.connect != Connect::automatic) {
        return connected;
    }
    const char** physical = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    for (std::size_t i = 0; physical && physical[i] && i < ports_.size(); ++i) {
        // A port the server will not connect leaves the other as it is: the routing can be
        // mended by hand while the sound plays.
        if (jack_connect(client_, jack_port_name(ports_[i]), physical[i]) == 0) {
            connected.emplace_back(physical[i]);
        }
    }
    jack_free(physical);
    return connected;
}

// The rate, the period, the latency and the priority of the running client, and its name with
// where its ports go, for the log and the sound line.
void JackAudioOutput::describe(const std::vector<std::string>& connected) {
    std::string name = std::string("JACK ") + jack_get_client_name(client_);
    if (connected.empty()) {
        name += " (not connected)";
    } else {
        name += " to " + connected.front();
        for (std::size_t i = 1; i < connected.size(); ++i) {
            name += ", " + connected[i];
        }
    }
    name_ = std::move(name);

    const jack_nframes_t buffer = jack_get_buffer_size(client_);
    period_.store(streamFrames(buffer), std::memory_order_relaxed);
    // The server works out the ports' latency as the graph changes; until it has, a period is
    // the least the sound can take.
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    latency_ = static_cast<double>(std::max(range.max, buffer)) / sampleRate_;
    priority_ = processThreadPriority(client_);
}

std::int64_t JackAudioOutput::streamFrames(jack_nframes_t frames) const {
    return std::lround(static_cast<double>(frames) * static_cast<double>(streamRate) / sampleRate_);
}

// The server's request for a period, on JACK's real-time process thread: nothing here locks,
// allocates or waits. What the queue cannot fill is silence; a dry queue is the player's
// underrun, counted above.
void JackAudioOutput::render(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(ports_[1], frames));
    if (buffers_.beginPeriod()) {
        converter_.reset();
    }
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t wanted = std::min<std::size_t>(frames - done, runFrames);
        const std::size_t got = converter_.pull(buffers_, interleaved_.data(), wanted);
        for (std::size_t i = 0; i < got; ++i) {
            left[done + i] = interleaved_[i * deviceChannels];
            right[done + i] = interleaved_[i * deviceChannels + 1];
        }
        done += got;
        if (got < wanted) {
            break;
        }
    }
    std::fill(left + done, left + frames, 0.0f);
    std::fill(right + done, right + frames, 0.0f);
    buffers_.endPeriod();
}

int JackAudioOutput::onProcess(jack_nframes_t frames, void* self) {
    static_cast<JackAudioOutput*>(self)->render(frames);
    return 0;
}

// On JACK's notification thread, not the process thread.
int JackAudioOutput::onXrun(void* self) {
    static_cast<JackAudioOutput*>(self)->underran();
    return 0;
}

// The server ended, was killed or threw the client out. Called from one of JACK's threads, maybe
// the process thread on its way out, with the restrictions of a signal handler: it copies the
// reason, flags it and wakes the watcher, nothing more.
void JackAudioOutput::onShutdown(jack_status_t, const char* reason, void* self) {
    auto* output = static_cast<JackAudioOutput*>(self);
    if (output->closing_.load(std::memory_order_acquire)) {
        return;
    }
    std::size_t length = 0;
    for (; reason && reason[length] != '\0' && length + 1 < output->shutdownReason_.size();
         ++length) {
        output->shutdownReason_[length] = reason[length];
    }
    output->shutdownReason_[length] = '\0';
    output->shutDown_.store(true, std::memory_order_release);
    output->watcherWake_.release();
}

// The server's period is about to change, before the process callback is given the new one;
// perhaps on the process thread (JACK leaves the thread open), so like onShutdown it only flags
// and wakes.
int JackAudioOutput::onBufferSize(jack_nframes_t frames, void* self) {
    auto* output = static_cast<JackAudioOutput*>(self);
    output->period_.store(output->streamFrames(frames), std::memory_order_relaxed);
    output->periodSet_.store(true, std::memory_order_release);
    output->watcherWake_.release();
    return 0;
}

// Until the shutdown callback or close(): reports each new period, and the loss, not the close.
void JackAudioOutput::watch() {
    for (;;) {
        watcherWake_.acquire();
        if (shutDown_.load(std::memory_order_acquire)) {
            const std::string reason(shutdownReason_.data());
            fail("JACK: the server \"" + serverName() + "\" went away" +
                 (reason.empty() ? std::string() : " (" + reason + ")"));
            return;
        }
        if (closing_.load(std::memory_order_acquire)) {
            return;
        }
        if (periodSet_.exchange(false, std::memory_order_acq_rel)) {
            periodChanged();
        }
    }
}

void JackAudioOutput::close() {
    closing_.store(true, std::memory_order_release);
    if (client_) {
        // Returns once the process callback has run for the last time, after which this thread
        // is the only one touching the buffers' consumer side. A client the server dropped is
        // closed the same way.
        jack_client_close(client_);
        client_ = nullptr;
        ports_ = {};
    }
    if (watcher_.joinable()) {
        watcherWake_.release();
        watcher_.join();
    }
    // What the watcher left over must not wake the next one at once.
    while (watcherWake_.try_acquire()) {
    }
    converter_.release();
}

} // namespace ostrel
