// How long a Touch packet takes to reach the emulator as a WebSocket frame, through the whole
// bridge runner: virtual MIDI system, bridge queue, core, socket, loopback TCP, up to the moment a
// loopback WebSocket server has read the frame. 10,000 pad note-ons are fed at 1,000 per second,
// each stamped with touch_now_ns() when fed; the server stamps each "send" frame as it reads it.
// Beside it, half a period after each packet, a bare Boost.Beast client writes the same frame to
// a server of its own (stamped when written). Both share the same moments of a machine that other
// work keeps busy, so the runner's overhead reads as the ratio of the two p99s, which a comparison
// of runs one after the other would leave to whatever else ran meanwhile. Figures are
// microseconds: p50, p99 and max, the bare client's prefixed "bare_".
//
// Memory: the resident memory of an idle ostrel-bridge (virtual MIDI system, connected to the
// server). That process cannot be fed packets from outside, so the figure for "after the run" is
// this process's own resident growth across the runner run: what the runner kept, plus the
// records the test servers and the virtual MIDI system keep of what passed through them.
//
// Aims: runner p99 under 0.5 ms and within 1.5 times the bare client's p99; ostrel-bridge under
// 30 MB.
#include "midi/TouchLayer.h"
#include "platform/ChildProcess.h"
#include "platform/MidiSystemSelection.h"
#include "platform/VirtualMidiSystem.h"
#include "runtime/BridgeRunner.h"
#include "runtime/LatencyReport.h"
#include "runtime/WireProtocol.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestServer.h"
#include "virtualtouch/VirtualTouchDevice.h"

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
constexpr auto packetPeriod = 1000us; // in microseconds, so that half of it is exact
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

void report(benchmark::State& state, const Latency& latency, const std::string& prefix) {
    state.counters[prefix + "p50_us"] = latency.p50Us;
    state.counters[prefix + "p99_us"] = latency.p99Us;
    state.counters[prefix + "max_us"] = latency.maxUs;
}

// Calls `runner(i)` at the start of each period and `bare(i)` half a period later, on a steady
// clock.
template <class Runner, class Bare> void paced(std::size_t count, Runner runner, Bare bare) {
    auto next = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        next += packetPeriod / 2;
        std::this_thread::sleep_until(next);
        runner(i);
        next += packetPeriod / 2;
        std::this_thread::sleep_until(next);
        bare(i);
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

// What the benchmarks share: the runner's server, one state folder for the lock files, the
// packets, and the figures a later benchmark reports against.
struct Session {
    testing::TempDirectory stateHome;
    WebSocketTestServer server;
    std::vector<Bytes> packets = padPresses();
    std::vector<std::string> frames = framesOf(packets);
    std::optional<double> runnerGrowthMB;

    Session() { ::setenv("XDG_STATE_HOME", stateHome.path().c_str(), 1); }
};

Session& session() {
    static Session shared;
    return shared;
}

// The baseline: the best a client can do, the frames already built and written synchronously on
// the caller's thread.
class BareClient {
public:
    // failure() says whether it worked.
    void connect(std::uint16_t serverPort) {
        namespace asio = boost::asio;
        const std::string port = std::to_string(serverPort);
        auto endpoints = asio::ip::tcp::resolver(context_).resolve("127.0.0.1", port, error_);
        if (!error_) {
            asio::connect(ws_.next_layer(), endpoints, error_);
        }
        if (!error_) {
            // Without Nagle's algorithm, so that the baseline is the best a client can do on
            // loopback rather than a frame now and then held back for a delayed ACK.
            ws_.next_layer().set_option(asio::ip::tcp::no_delay(true), error_);
        }
        if (!error_) {
            ws_.handshake("127.0.0.1:" + port, "/bridge", error_);
        }
        ws_.text(true);
    }

    // Returns when written; the first failure stops all later writes.
    void write(const std::string& frame) {
        if (!error_) {
            ws_.write(boost::asio::buffer(frame), error_);
        }
    }
    // Empty while all went well.
    std::string failure() const { return error_ ? "bare client: " + error_.message() : ""; }

    ~BareClient() {
        boost::system::error_code ignored;
        ws_.close(boost::beast::websocket::close_code::normal, ignored);
    }

private:
    boost::asio::io_context context_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{context_};
    boost::system::error_code error_;
};

void BM_Runner(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        auto midi = std::make_shared<VirtualMidiSystem>();
        const VirtualTouch touch = addTouch(*midi);
        useMidiSystem(midi);
        FrameArrivals arrivals(s.frames);
        s.server.setOnText([&](const std::string& text) { arrivals.onText(text); });
        WebSocketTestServer bareServer;
        FrameArrivals bareArrivals(s.frames);
        bareServer.setOnText([&](const std::string& text) { bareArrivals.onText(text); });
        const std::optional<double> before = residentMB("/proc/self/status");

        BridgeOptions options;
        options.serverURL = s.server.url();
        options.rootPath = OSTREL_SOURCE_DIR;
        auto runner = BridgeRunner::create(options);
        runner->log = [](const std::string&) {
        };
        BareClient bare;
        std::string failure;
        if (auto started = runner->start(); !started) {
            failure = started.error().description();
        } else if (!waitUntil(
                       [&] {
                           return runner->state() == BridgeRunner::State{true, true};
                       },
                       patience)) {
            failure = "the runner did not connect to both the Touch and the server";
        } else if (bare.connect(bareServer.port()); !bare.failure().empty()) {
            failure = bare.failure();
        } else {
            // Past the Touch's start-up and its full light refreshes, as when someone plays.
            std::this_thread::sleep_for(BridgeSession::touchUpDelay +
                                        BridgeSession::refreshDelays[1] + 300ms);
            std::vector<std::uint64_t> sent(s.packets.size());
            std::vector<std::uint64_t> bareSent(s.frames.size());
            paced(
                s.packets.size(),
                [&](std::size_t i) {
                    sent[i] = touch_now_ns();
                    midi->feed(touch.publicSource, s.packets[i], sent[i]);
                },
                [&](std::size_t i) {
                    bareSent[i] = touch_now_ns();
                    bare.write(s.frames[i]);
                });
            if (!arrivals.waitForAll()) {
                failure = "runner: " + std::to_string(arrivals.count()) + " of " +
                          std::to_string(s.packets.size()) + " frames arrived, " +
                          std::to_string(arrivals.unexpected()) + " unexpected";
            } else if (!bare.failure().empty()) {
                failure = bare.failure();
            } else if (!bareArrivals.waitForAll()) {
                failure =
                    "bare client: " + std::to_string(bareArrivals.count()) + " frames arrived";
            } else {
                const std::optional<double> after = residentMB("/proc/self/status");
                const Latency latency = latencyOf(sent, arrivals.arrivals());
                const Latency bareLatency = latencyOf(bareSent, bareArrivals.arrivals());
                report(state, latency, "");
                report(state, bareLatency, "bare_");
                state.counters["p99_vs_bare"] = latency.p99Us / bareLatency.p99Us;
                if (before && after) {
                    s.runnerGrowthMB = *after - *before;
                }
            }
        }
        runner->stop();
        runner.reset();
        s.server.setOnText(nullptr);
        bareServer.setOnText(nullptr);
        useMidiSystem(nullptr);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.SetLabel("Touch packet to frame at the server through the runner; bare_: the same "
                   "frames from a bare Beast client in between");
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
                   "run (runner plus test servers and virtual MIDI records)");
}
BENCHMARK(BM_BridgeMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace ostrel

BENCHMARK_MAIN();
