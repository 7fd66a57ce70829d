#pragma once

#include <jack/jack.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// JACK hands each period's port buffers from one client's process thread to the next through its
// own futexes in shared memory, out of ThreadSanitizer's sight: it sees the second client read
// what the player wrote with nothing in between. PipeWire's JACK maps a port's buffer on its own
// thread and hands it to the process thread the same way: the player's first write into it looks
// like a race with the mapping. Kept by the compiler in every program that includes this, whether
// or not it is called.
extern "C" [[gnu::used]] inline const char* __tsan_default_suppressions() {
    return "race:ostrel::testing::JackTestClient::onProcess\nrace:pw_memblock_map\n";
}

namespace ostrel::testing {

// A second client of the test's JACK server, seen from outside the player: it lists ports and
// their connections, records what reaches its input port "in", sets the server's period as a
// patchbay does and, asked to, once takes too long over a period, which the server counts as an
// xrun and tells every client of.
class JackTestClient {
public:
    // On the server of $JACK_DEFAULT_SERVER; isOpen() says whether it answered.
    JackTestClient() {
        client_ = jack_client_open("ostrel-test", JackNoStartServer, nullptr);
        if (!client_) {
            return;
        }
        input_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackTestClient::onProcess, this);
        if (!input_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }

    ~JackTestClient() {
        if (client_) {
            jack_client_close(client_);
        }
    }

    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    bool isOpen() const { return client_ != nullptr; }

    // The full names of the ports whose names match the regular expression.
    std::vector<std::string> ports(const std::string& pattern) const {
        return names(jack_get_ports(client_, pattern.c_str(), nullptr, 0));
    }
    // The sound card's playback ports, as the server lists them.
    std::vector<std::string> physicalPlaybackPorts() const {
        return names(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                    JackPortIsPhysical | JackPortIsInput));
    }
    std::vector<std::string> connections(const std::string& port) const {
        jack_port_t* found = jack_port_by_name(client_, port.c_str());
        return found ? names(jack_port_get_all_connections(client_, found))
                     : std::vector<std::string>{};
    }

    // Records from `port` from now on.
    bool record(const std::string& port) {
        return jack_connect(client_, port.c_str(), jack_port_name(input_)) == 0;
    }
    // What was recorded so far, at the server's rate.
    const std::vector<float>& recorded() {
        float sample = 0;
        while (samples_.pop(sample)) {
            recorded_.push_back(sample);
        }
        return recorded_;
    }

    double sampleRate() const { return jack_get_sample_rate(client_); }

    // The server's period, for every client, from the next one on.
    bool setPeriod(jack_nframes_t frames) { return jack_set_buffer_size(client_, frames) == 0; }

    // The next period takes this long.
    void stallOnce(std::chrono::milliseconds length) {
        stall_.store(length.count(), std::memory_order_release);
    }

private:
    static std::vector<std::string> names(const char** list) {
        std::vector<std::string> found;
        for (std::size_t i = 0; list && list[i]; ++i) {
            found.emplace_back(list[i]);
        }
        jack_free(list);
        return found;
    }

    static int onProcess(jack_nframes_t frames, void* self) {
        auto* client = static_cast<JackTestClient*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(client->input_, frames));
        client->samples_.push(in, frames);
        if (const auto stall = client->stall_.exchange(0, std::memory_order_acq_rel); stall > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* input_ = nullptr;
    // A minute at 48000 Hz; recorded() empties it.
    boost::lockfree::spsc_queue<float> samples_{48000 * 60};
    std::vector<float> recorded_;
    std::atomic<long> stall_{0};
};

} // namespace ostrel::testing
