// What one core input costs with the shipped configuration and the Touch connected, each input
// including its `finish` step (light diff and status), and what a full light refresh costs.
// Time per iteration is the time per input.
#include "config/ConfigLoading.h"
#include "core/BridgeCore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace ostrel {
namespace {

BridgeConfig shippedConfig() {
    const std::string root = OSTREL_SOURCE_DIR;
    auto paths = RepoPaths::resolve(root);
    auto config =
        paths ? loadBridgeConfig(*paths) : std::unexpected(ConfigLoadError{paths.error()});
    if (!config) {
        std::cerr << config.error().description() << '\n';
        std::exit(1);
    }
    return std::move(*config);
}

// A connected core that has seen the emulator's first snapshot.
BridgeCore connectedCore() {
    BridgeCore core(shippedConfig(), true);
    core.start();
    core.handle(SampleEvent{SampleEvent::Hello{{{57, 1}}, {{0, {127, 0, 0}}}, true}});
    core.touchConnected();
    return core;
}

TouchMessage touch(Bytes bytes) {
    return {PortRole::Public, std::move(bytes)};
}

// Pads, buttons, knob turns and emulator LED and pad events in the proportions of playing. Touch
// and emulator inputs are kept apart and interleaved by `order` (true: the next Touch message).
struct PlayingMix {
    std::vector<TouchMessage> touches;
    std::vector<SampleEvent> events;
    std::vector<bool> order;

    void add(TouchMessage message) {
        touches.push_back(std::move(message));
        order.push_back(true);
    }
    void add(const SampleEvent& event) {
        events.push_back(event);
        order.push_back(false);
    }
};

PlayingMix playingMix() {
    PlayingMix mix;
    for (int round = 0; round < 8; ++round) {
        auto pad = std::uint8_t(37 + round);
        mix.add(touch({0x99, pad, 0x64}));
        mix.add(touch({0xB0, 0x10, std::uint8_t(round * 16)})); // Q1 turned
        mix.add(touch({0x89, pad, 0x00}));
        mix.add(SampleEvent{SampleEvent::Pad{round, {round * 16, 0, 127}}});
    }
    mix.add(touch({0x90, 0x51, 0x7F})); // STOP down
    mix.add(SampleEvent{SampleEvent::Led{13, 2}});
    mix.add(touch({0x80, 0x51, 0x00}));
    mix.add(SampleEvent{SampleEvent::Led{13, 0}});
    mix.add(touch({0x90, 0x52, 0x7F})); // PLAY down
    mix.add(SampleEvent{SampleEvent::Led{14, 2}});
    mix.add(touch({0x80, 0x52, 0x00}));
    mix.add(SampleEvent{SampleEvent::Led{14, 0}});
    return mix;
}

void BM_CoreInput(benchmark::State& state) {
    BridgeCore core = connectedCore();
    const PlayingMix mix = playingMix();
    std::size_t step = 0, touch = 0, event = 0;
    for (auto _ : state) {
        Effects effects;
        if (mix.order[step]) {
            effects = core.handle(mix.touches[touch]);
            touch = touch + 1 == mix.touches.size() ? 0 : touch + 1;
        } else {
            effects = core.handle(mix.events[event]);
            event = event + 1 == mix.events.size() ? 0 : event + 1;
        }
        benchmark::DoNotOptimize(effects);
        step = step + 1 == mix.order.size() ? 0 : step + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreInput);

void BM_RefreshAllLights(benchmark::State& state) {
    BridgeCore core = connectedCore();
    for (auto _ : state) {
        Effects effects = core.refreshLights(false);
        benchmark::DoNotOptimize(effects);
    }
}
BENCHMARK(BM_RefreshAllLights);

} // namespace
} // namespace ostrel

BENCHMARK_MAIN();
