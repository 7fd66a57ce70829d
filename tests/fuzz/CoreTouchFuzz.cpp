// Property: the core, loaded with the repository's configuration as the program loads it and
// played arbitrary Touch packets, never crashes and sends only well-formed MIDI, to the Sample and
// to the Touch alike: status bytes first, data bytes below 0x80, complete messages, SysEx framed.
//
// The input is a run of records, each led by one byte:
//   00LLLLLL  a packet of the next L bytes from the Touch's public port
//   01LLLLLL  the same from its private port
//   10TTTTTT  T * 16 ms pass, so that delayed effects and the bank walk's timers run
//   11PPPPPP  the emulator reports a LED (the next two bytes: id, level) or, with P odd, a pad
//             colour (the next four bytes: pad, red, green, blue)
#include "tests/fuzz/ConfigDrive.h"
#include "tests/fuzz/FuzzSupport.h"

#include "config/ConfigLoading.h"
#include "core/BridgeCore.h"
#include "session/BridgeSession.h"
#include "session/VirtualExecutor.h"

namespace {

using namespace ostrel;

const BridgeConfig& shippedConfig() {
    static const BridgeConfig config = [] {
        const auto& objects = fuzz::shippedObjects();
        auto loaded = bridgeConfigFromJSON(objects.profile, objects.mapping, objects.controls);
        fuzz::require(loaded.has_value(), "the repository's configuration does not load");
        return *loaded;
    }();
    return config;
}

void requireWellFormedLeaf(std::int64_t, const Effect& leaf) {
    fuzz::requireWellFormedMidi(Effects{leaf});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BridgeSession session(shippedConfig(), true);
    BridgeCore& core = session.core();
    VirtualExecutor executor(session, requireWellFormedLeaf);
    executor.run(session.carryOut(core.start()));
    executor.run(session.carryOut(core.touchConnected()));

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t low = head & 0x3F;
        const std::size_t left = size - at;
        switch (head >> 6) {
        case 0:
        case 1: {
            const std::size_t length = std::min(low, left);
            const PortRole role = head & 0x40 ? PortRole::Private : PortRole::Public;
            executor.run(session.carryOut(
                core.handle(TouchMessage{role, Bytes(data + at, data + at + length)})));
            at += length;
            break;
        }
        case 2:
            executor.advance(static_cast<std::int64_t>(low) * 16);
            break;
        default:
            if (low % 2 == 0 && left >= 2) {
                executor.run(session.carryOut(
                    core.handle(SampleEvent{SampleEvent::Led{data[at], data[at + 1]}})));
                at += 2;
            } else if (low % 2 == 1 && left >= 4) {
                executor.run(session.carryOut(core.handle(SampleEvent{
                    SampleEvent::Pad{data[at], {data[at + 1], data[at + 2], data[at + 3]}}})));
                at += 4;
            } else {
                at = size;
            }
        }
    }
    // Everything still scheduled runs, then the bridge stops as it does on quitting.
    executor.advance(60'000);
    executor.run(session.carryOut(core.stop()));
    executor.advance(60'000);
    return 0;
}
