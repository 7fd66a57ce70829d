// What one core input costs with the shipped configuration and the Touch connected, each input
// including its `finish` step (light diff and status), and what a full light refresh costs.
// Time per iteration is the time per input; allocs_per_input counts the heap allocations each input
// makes once playing is under way (every allocation in the program goes through the counting
// operator new below).
#include "core/BridgeCore.h"
#include "tests/support/ShippedConfig.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocations{0};

void* countedAllocation(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* countedAllocation(std::size_t size, std::align_val_t alignment) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAllocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAllocation(size, alignment);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace ostrel {
namespace {

// Heap allocations made while a benchmark loop ran, per iteration.
class AllocationCount {
public:
    AllocationCount() : start_(g_allocations.load(std::memory_order_relaxed)) {}

    double perIteration(const benchmark::State& state) const {
        const std::uint64_t made = g_allocations.load(std::memory_order_relaxed) - start_;
        return state.iterations() == 0
                   ? 0.0
                   : static_cast<double>(made) / static_cast<double>(state.iterations());
    }

private:
    std::uint64_t start_;
};

BridgeConfig shippedConfig() {
    auto shipped = testing::loadShippedConfig();
    if (!shipped) {
        std::cerr << shipped.error().description() << '\n';
        std::exit(1);
    }
    return std::move(shipped->config);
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

// Plays the mix round and round, one input per call.
class MixPlayer {
public:
    explicit MixPlayer(BridgeCore& core) : core_(core) {}

    Effects next() {
        Effects effects;
        if (mix_.order[step_]) {
            effects = core_.handle(mix_.touches[touch_]);
            touch_ = touch_ + 1 == mix_.touches.size() ? 0 : touch_ + 1;
        } else {
            effects = core_.handle(mix_.events[event_]);
            event_ = event_ + 1 == mix_.events.size() ? 0 : event_ + 1;
        }
        step_ = step_ + 1 == mix_.order.size() ? 0 : step_ + 1;
        return effects;
    }
    std::size_t length() const { return mix_.order.size(); }

private:
    BridgeCore& core_;
    const PlayingMix mix_ = playingMix();
    std::size_t step_ = 0, touch_ = 0, event_ = 0;
};

void BM_CoreInput(benchmark::State& state) {
    BridgeCore core = connectedCore();
    MixPlayer player(core);
    // One round first, so that what the core keeps while playing (held pads, pressed buttons,
    // the emulator's pad colours) has been built once and the count is that of steady playing.
    for (std::size_t i = 0; i < player.length(); ++i) {
        benchmark::DoNotOptimize(player.next());
    }
    const AllocationCount allocations;
    for (auto _ : state) {
        Effects effects = player.next();
        benchmark::DoNotOptimize(effects);
    }
    state.counters["allocs_per_input"] = allocations.perIteration(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreInput);

void BM_RefreshAllLights(benchmark::State& state) {
    BridgeCore core = connectedCore();
    const AllocationCount allocations;
    for (auto _ : state) {
        Effects effects = core.refreshLights(false);
        benchmark::DoNotOptimize(effects);
    }
    state.counters["allocs_per_refresh"] = allocations.perIteration(state);
}
BENCHMARK(BM_RefreshAllLights);

} // namespace
} // namespace ostrel

BENCHMARK_MAIN();
