// Native audio's cost per buffer and its end-to-end delay.
//
// Per buffer: one 256-frame message through decode, drift control and scheduling, with the queue
// held in the band (no correction) or above it (every buffer trimmed by one frame); and the real
// player's queue moving 256 frames from the scheduling side to the device side and back.
//
// End to end: the stand-in's audio socket (the emulator server with a renderer that sends silence
// and, on demand, a click) played through PortAudio into a private PulseAudio null sink, recorded
// from the sink's monitor through a pipe: the time from rendering the click to reading it from the
// recording, at buffer targets 256 and 1024. It includes the recorder's own capture latency.
// Aim: within 2 ms of target / 44.1 + the device's reported latency (reported as "aim_ms").
#include "audio/NativeAudio.h"
#include "audio/PortAudioOutput.h"
#include "audio/ScheduledBuffers.h"
#include "bench/PipeRecorder.h"
#include "sim/emulator/EmulatorServer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t frames = 256;

std::vector<std::uint8_t> message(std::int64_t count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37);
    }
    return bytes;
}

// A player that keeps `depth` buffers and reports the oldest as each new one comes.
struct DepthPlayer : AudioPlayer {
    explicit DepthPlayer(std::size_t depth) : depth(depth) {}
    void schedule(AudioBuffer buffer, Consumed consumed) override {
        held.emplace_back(buffer.frames, std::move(consumed));
    }
    void play() override { playing = true; }
    void stop() override { playing = false; }
    void skipTo(std::int64_t) override {} // the queue is held at its depth, never far above
    bool isPlaying() const override { return playing; }
    std::int64_t framesWaiting() const override {
        std::int64_t frames = 0;
        for (const auto& [length, consumed] : held) {
            frames += length;
        }
        return frames;
    }
    void settle() {
        while (held.size() > depth) {
            auto consumed = std::move(held.front().second);
            held.pop_front();
            consumed();
        }
    }
    std::size_t depth;
    std::deque<std::pair<std::int64_t, Consumed>> held;
    bool playing = false;
};

void BM_EnqueueBuffer(benchmark::State& state) {
    const bool correcting = state.range(0) != 0;
    DepthPlayer player(4); // about 1024 frames queued
    NativeAudioCore core(player, [&core](std::int64_t n, std::int64_t g) {
        return [&core, n, g] {
            core.consumed(n, g);
        };
    });
    core.activate(correcting ? 256 : 1024);
    const auto generation = *core.connect();
    const auto bytes = message(frames);
    for (std::size_t i = 0; i <= player.depth; ++i) { // playing, with the queue at its depth
        core.enqueue(bytes, generation);
        player.settle();
    }
    for (auto _ : state) {
        core.enqueue(bytes, generation);
        player.settle();
    }
    const auto counters = core.counters();
    if (correcting != (counters.trimmed > 0)) {
        state.SkipWithError("the drift state is not the one measured");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueBuffer)->Arg(0)->Arg(1)->ArgName("correcting");

void BM_PlayerQueue(benchmark::State& state) {
    ScheduledBuffers buffers;
    buffers.play();
    std::vector<float> out(frames * 2);
    AudioBuffer buffer{
        AudioFormat::standard(), frames, {std::vector<float>(frames), std::vector<float>(frames)}};
    for (auto _ : state) {
        buffers.schedule(buffer, [] {});
        buffers.beginPeriod();
        benchmark::DoNotOptimize(buffers.pull(out.data(), frames, 2));
        buffers.endPeriod();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerQueue);

void BM_ClickToRecording(benchmark::State& state) {
    const std::int64_t target = state.range(0);
    testing::TempDirectory folder;
    testing::PulseServer pulse(folder.path(), 48000);
    if (!pulse.whyNot().empty()) {
        state.SkipWithError(("no sound server: " + pulse.whyNot()).c_str());
        return;
    }
    std::vector<std::unique_ptr<testing::ScopedVariable>> environment;
    for (const auto& [name, value] : pulse.environment()) {
        environment.push_back(std::make_unique<testing::ScopedVariable>(name, value));
    }

    std::atomic<bool> clickWanted{false};
    std::atomic<std::chrono::steady_clock::time_point> clickRendered{};
    EmulatorServer::Handlers handlers;
    handlers.renderAudio = [&](std::span<std::uint8_t> packet) {
        std::fill(packet.begin(), packet.end(), 0);
        if (clickWanted.exchange(false)) {
            for (std::size_t i = 0; i + 1 < 64 * 4; i += 2) {
                packet[i] = 0x00;
                packet[i + 1] = 0x70; // 0x7000: seven eighths of full scale
            }
            clickRendered.store(std::chrono::steady_clock::now());
        }
    };
    auto server = EmulatorServer::start({0, 0, 0}, folder.path(), std::move(handlers));
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    (*server)->serve();
    // When a sample louder than half scale was last read.
    std::atomic<std::chrono::steady_clock::time_point> lastClick{};
    PipeRecorder recorder(
        pulse, folder.path(), [&](std::span<const std::int16_t> samples, auto readAt) {
            if (std::ranges::any_of(samples, [](std::int16_t s) { return std::abs(s) > 16384; })) {
                lastClick.store(readAt);
            }
        });
    if (!recorder.whyNot().empty()) {
        state.SkipWithError(recorder.whyNot().c_str());
        return;
    }

    NativeAudio::Options options;
    options.port = (*server)->boundPorts().audio;
    options.settingsPath =
        folder.write("settings.json", "{\"audioTargetFrames\": " + std::to_string(target) + "}");
    auto audio = NativeAudio::create(std::make_unique<PortAudioOutput>(), options);
    double latencyMs = 0;
    audio->log = [&](const std::string& line) {
        const std::string prefix = "NATIVE AUDIO output presentationLatency=";
        if (line.starts_with(prefix)) {
            latencyMs = std::stod(line.substr(prefix.size()));
        }
    };
    if (auto started = audio->start(); !started) {
        state.SkipWithError(started.error().description().c_str());
        return;
    }
    std::this_thread::sleep_for(2s); // playing, and the queue at its target

    std::vector<double> delays;
    for (auto _ : state) {
        const auto before = lastClick.load();
        clickWanted.store(true);
        const auto limit = std::chrono::steady_clock::now() + 3s;
        while (lastClick.load() == before && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(100us);
        }
        if (lastClick.load() == before) {
            state.SkipWithError("the click never reached the recording");
            break;
        }
        const std::chrono::duration<double> delay = lastClick.load() - clickRendered.load();
        state.SetIterationTime(delay.count());
        delays.push_back(delay.count() * 1000);
        std::this_thread::sleep_for(150ms); // the click's packet well out of the queue
    }
    audio->stop();
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["p50_ms"] = delays[delays.size() / 2];
        state.counters["max_ms"] = delays.back();
    }
    state.counters["aim_ms"] = static_cast<double>(target) / 44.1 + latencyMs + 2;
    state.counters["device_latency_ms"] = latencyMs;
    const auto counters = audio->counters();
    state.counters["underruns"] = static_cast<double>(counters.underruns);
}
BENCHMARK(BM_ClickToRecording)
    ->Arg(256)
    ->Arg(1024)
    ->ArgName("target")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ostrel

BENCHMARK_MAIN();
