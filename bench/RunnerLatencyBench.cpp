// How long a Touch packet takes to reach the emulator as a WebSocket frame, through the whole
// bridge runner: virtual MIDI system, bridge queue, core, socket, loopback TCP, up to the moment a
// loopback WebSocket server has read the frame. 10,000 pad note-ons are fed at 1,000 per second,
// each stamped with touch_now_ns() when fed; the server stamps each "send" frame as it reads it.
// In the same run, a bare Boost.Beast client sends the same frames at the same rate to the same
// server (stamped when written), so the runner's overhead reads as the ratio of the two p99s.
// Figures are microseconds: p50, p99 and max.
//
// Memory: the resident memory of an idle ostrel-bridge (virtual MIDI system, connected to the
// server). That process cannot be fed packets from outside, so the figure for "after the run" is
// this process's own resident growth across the runner run: what the runner kept, plus the
// records the test server and the virtual MIDI system keep of what passed through them.
//
// Aims: runner p99 under 0.5 ms and under twice the bare client's p99; ostrel-bridge under 30 MB.
#include "midi/TouchLayer.h"
#include "platform/ChildProcess.h"
#include "platform/MidiSystemSelection.h"
#include "platform/VirtualMidiSystem.h"
#include "runtime/BridgeRunner.h"
#include "runtime/LatencyReport.h"
#include "runtime/WireProtocol.h"
#include "sim/VirtualTouchDevice.h"
#include "tests/config/TempDirectory.h"
#include "tests/platform/WaitUntil.h"
#include "tests/runtime/WebSocketTestServer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t packetCount = 10'000;
constexpr auto packetPeriod = 1ms;
// Far beyond any expected wait; only keeps a broken run from hanging.
constexpr auto patience = 10s;

// PAD 1 to 16 in turn (channel 10, notes 37 to 52) at varying velocities; the shipped mapping
// passes pads through, so each becomes one "send" frame with the same bytes.
std::vector<Bytes> padPresses() {
    std::vector<Bytes> packets;
    packets.reserve(packetCount);
    for (std::size_t i = 0; i < packetCount; ++i) {
        packets.push_back({0x99, std::uint8_t(37 + i % 16), std::uint8_t(1 + i % 127)});
    }
    return packets;
}

std::vector<std::string> framesOf(const std::vector<Bytes>& packets) {
    std::vector<std::string> frames;
    frames.reserve(packets.size());
    for (const Bytes& packet : packets) {
        frames.push_back(sendFrame(packet));
    }
    return frames;
}

// The server's clock: the arrival time of each "send" frame while installed, frame i answering
// packet i. Other frames (status objects, an idle bridge's greeting) are not counted.
class FrameArrivals {
public:
    explicit FrameArrivals(const std::vector<std::string>& expected)
        : expected_(expected), arrivals_(expected.size()) {}

    // On the server's thread.
    void onText(const std::string& text) {
        const std::uint64_t now = touch_now_ns();
        if (text.find(R"("t":"send")") == std::string::npos) {
            return;
        }
        const std::size_t index = count_.load(std::memory_order_relaxed);
        if (index == expected_.size() || text != expected_[index]) {
            unexpected_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        arrivals_[index] = now;
        count_.store(index + 1, std::memory_order_release);
    }

    bool waitForAll() {
        return waitUntil([&] { return count_.load(std::memory_order_acquire) == expected_.size(); },
                         patience);
    }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    int unexpected() const { return unexpected_.load(std::memory_order_relaxed); }
    // Complete once waitForAll() has said so.
    const std::vector<std::uint64_t>& arrivals() const { return arrivals_; }

private:
    const std::vector<std::string>& expected_;
    std::vector<std::uint64_t> arrivals_;
    std::atomic<std::size_t> count_{0};
    std::atomic<int> unexpected_{0};
};

struct Latency {
    double p50Us;
    double p99Us;
    double maxUs;
};

Latency latencyOf(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& got) {
    std::vector<double> us(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        us[i] = static_cast<double>(got[i] - sent[i]) / 1000.0;
    }
    std::sort(us.begin(), us.end());
    return {percentileOfSorted(us, 0.5), percentileOfSorted(us, 0.99), us.back()};
}

void report(benchmark::State& state, const Latency& latency) {
    state.counters["p50_us"] = latency.p50Us;
    state.counters["p99_us"] = latency.p99Us;
    state.counters["max_us"] = latency.maxUs;
}

// Sends (or feeds) one item per period on a steady clock; `send` is given the item's index.
template <class Send> void paced(std::size_t count, Send send) {
    auto next = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        next += packetPeriod;
        std::this_thread::sleep_until(next);
        send(i);
    }
}

std::optional<double> residentMB(const std::string& statusPath) {
    std::ifstream status(statusPath);
    std::string key;
    long kB = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kB) {
            return static_cast<double>(kB) / 1024.0;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// What the benchmarks share: one server, one state folder for the lock files, the packets, and
// the figures a later benchmark reports against.
struct Session {
    testing::TempDirectory stateHome;
    WebSocketTestServer server;
    std::vector<Bytes> packets = padPresses();
    std::vector<std::string> frames = framesOf(packets);
    std::optional<double> bareP99Us;
    std::optional<double> runnerGrowthMB;

    Session() { ::setenv("XDG_STATE_HOME", stateHome.path().c_str(), 1); }
};

Session& session() {
    static Session shared;
    return shared;
}

void BM_BareClient(benchmark::State& state) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    Session& s = session();
    for (auto _ : state) {
        FrameArrivals arrivals(s.frames);
        s.server.setOnText([&](const std::string& text) { arrivals.onText(text); });

        asio::io_context context;
        websocket::stream<asio::ip::tcp::socket> ws(context);
        const std::string port = std::to_string(s.server.port());
        boost::system::error_code error;
        auto endpoints = asio::ip::tcp::resolver(context).resolve("127.0.0.1", port, error);
        if (!error) {
            asio::connect(ws.next_layer(), endpoints, error);
        }
        if (!error) {
            // Without Nagle's algorithm, so that the baseline is the best a client can do on
            // loopback rather than a frame now and then held back for a delayed ACK.
            ws.next_layer().set_option(asio::ip::tcp::no_delay(true), error);
        }
        if (!error) {
            ws.handshake("127.0.0.1:" + port, "/bridge", error);
        }
        std::vector<std::uint64_t> sent(s.frames.size());
        if (!error) {
            ws.text(true);
            paced(s.frames.size(), [&](std::size_t i) {
                sent[i] = touch_now_ns();
                if (!error) {
                    ws.write(asio::buffer(s.frames[i]), error);
                }
            });
        }
        const bool complete = !error && arrivals.waitForAll();
        boost::system::error_code ignored;
        ws.close(websocket::close_code::normal, ignored);
        s.server.setOnText(nullptr);
        if (!complete) {
            state.SkipWithError(("bare client: " + error.message() + ", " +
                                 std::to_string(arrivals.count()) + " frames arrived")
                                    .c_str());
            return;
        }
        const Latency latency = latencyOf(sent, arrivals.arrivals());
        report(state, latency);
        s.bareP99Us = latency.p99Us;
    }
    state.SetLabel("the same frames from a bare Beast client");
}
BENCHMARK(BM_BareClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Runner(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        auto midi = std::make_shared<VirtualMidiSystem>();
        const VirtualTouch touch = addTouch(*midi);
        useMidiSystem(midi);
        FrameArrivals arrivals(s.frames);
        s.server.setOnText([&](const std::string& text) { arrivals.onText(text); });
        const std::optional<double> before = residentMB("/proc/self/status");

        BridgeOptions options;
        options.serverURL = s.server.url();
        options.rootPath = OSTREL_SOURCE_DIR;
        auto runner = BridgeRunner::create(options);
        runner->log = [](const std::string&) {
        };
        std::string failure;
        if (auto started = runner->start(); !started) {
            failure = started.error().description();
        } else if (!waitUntil(
                       [&] {
                           return runner->state() == BridgeRunner::State{true, true};
                       },
                       patience)) {
            failure = "the runner did not connect to both the Touch and the server";
        } else {
            // Past the Touch's start-up and its full light refreshes, as when someone plays.
            std::this_thread::sleep_for(BridgeRunner::touchUpDelay +
                                        BridgeRunner::refreshDelays[1] + 300ms);
            std::vector<std::uint64_t> sent(s.packets.size());
            paced(s.packets.size(), [&](std::size_t i) {
                sent[i] = touch_now_ns();
                midi->feed(touch.publicSource, s.packets[i], sent[i]);
            });
            if (!arrivals.waitForAll()) {
                failure = std::to_string(arrivals.count()) + " of " +
                          std::to_string(s.packets.size()) + " frames arrived, " +
                          std::to_string(arrivals.unexpected()) + " unexpected";
            } else {
                const std::optional<double> after = residentMB("/proc/self/status");
                const Latency latency = latencyOf(sent, arrivals.arrivals());
                report(state, latency);
                if (s.bareP99Us) {
                    state.counters["p99_vs_bare"] = latency.p99Us / *s.bareP99Us;
                }
                if (before && after) {
                    s.runnerGrowthMB = *after - *before;
                }
            }
        }
        runner->stop();
        runner.reset();
        s.server.setOnText(nullptr);
        useMidiSystem(nullptr);
        if (!failure.empty()) {
            state.SkipWithError(("runner: " + failure).c_str());
            return;
        }
    }
    state.SetLabel("Touch packet to frame at the server, through the runner");
}
BENCHMARK(BM_Runner)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_BridgeMemory(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        const std::string root = OSTREL_SOURCE_DIR;
        ChildProcess::Options options;
        options.argv = {OSTREL_BRIDGE_PROGRAM, "--root", root, "--url", s.server.url()};
        options.environment = {{"OSTREL_MIDI", "virtual"}, {"XDG_STATE_HOME", s.stateHome.path()}};
        options.stdoutPath = s.stateHome.path() + "/bridge.out";
        options.stderrPath = s.stateHome.path() + "/bridge.err";

        const int accepted = s.server.acceptedCount();
        auto bridge = ChildProcess::spawn(options);
        if (!bridge) {
            state.SkipWithError(("ostrel-bridge: " + bridge.error()).c_str());
            return;
        }
        if (!waitUntil([&] { return s.server.acceptedCount() > accepted; }, patience)) {
            state.SkipWithError("ostrel-bridge did not connect to the server");
            return; // dropping the child kills it
        }
        // Connected; give it a moment to settle into idling.
        std::this_thread::sleep_for(500ms);
        const auto idle = residentMB("/proc/" + std::to_string(bridge->pid()) + "/status");
        bridge->signal(SIGTERM);
        bridge->wait(patience);
        if (!idle) {
            state.SkipWithError("could not read the resident memory of ostrel-bridge");
            return;
        }
        state.counters["bridge_idle_MB"] = *idle;
        if (s.runnerGrowthMB) {
            state.counters["run_growth_MB"] = *s.runnerGrowthMB;
        }
    }
    state.SetLabel("ostrel-bridge idle; run_growth_MB: this process's growth across the runner "
                   "run (runner plus test server and virtual MIDI records)");
}
BENCHMARK(BM_BridgeMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace ostrel

BENCHMARK_MAIN();
