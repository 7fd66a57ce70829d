#include "sim/emulator/AudioPacer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t second = 1000 * ms;
constexpr std::int64_t packet = AudioPacer::packetFrames;

// Steady-clock readings are large; start well away from zero.
constexpr std::int64_t start = 123'456'789'012;

struct Sent {
    std::int64_t packets = 0;
    std::int64_t largestBurst = 0;
};

// Calls the pacer every `tickNs` after `from`, and last at `to`.
Sent tick(AudioPacer& pacer, std::int64_t from, std::int64_t to, std::int64_t tickNs) {
    Sent run;
    for (std::int64_t now = from; now < to + tickNs; now += tickNs) {
        std::int64_t due = pacer.packetsDue(std::min(now, to));
        run.packets += due;
        run.largestBurst = std::max(run.largestBurst, due);
    }
    return run;
}

TEST(AudioPacer, OneSecondCarriesOneSecondOfFramesWhateverTheTick) {
    for (std::int64_t tickNs : {ms / 2, 3 * ms, 5 * ms + 123, 13 * ms, 40 * ms}) {
        AudioPacer pacer(start);
        Sent run = tick(pacer, start, start + second, tickNs);
        EXPECT_NEAR(run.packets * packet, AudioPacer::sampleRate, packet) << tickNs;
        // Each tick sends what its own time covers, never a backlog.
        EXPECT_LE(run.largestBurst, tickNs / (packet * second / AudioPacer::sampleRate) + 1)
            << tickNs;
    }
}

TEST(AudioPacer, AStallSendsOnlyTheCatchUpAndDropsTheBacklog) {
    AudioPacer pacer(start);
    tick(pacer, start, start + second, 5 * ms);
    EXPECT_EQ(pacer.packetsDue(start + 6 * second), AudioPacer::maxCatchUpPackets);
    EXPECT_LE(pacer.packetsDue(start + 6 * second + 5 * ms), 1);

    // Afterwards it keeps real time again.
    Sent after = tick(pacer, start + 6 * second + 10 * ms, start + 7 * second + 10 * ms, 5 * ms);
    EXPECT_NEAR(after.packets * packet, AudioPacer::sampleRate, packet);
    EXPECT_EQ(after.largestBurst, 1);
}

TEST(AudioPacer, NextDueIsExactlyWhenThePacketFallsDueEvenAfterDays) {
    for (std::int64_t offset : {std::int64_t{0}, 100 * 3600 * second}) {
        AudioPacer pacer(start);
        pacer.packetsDue(start + offset);
        for (int i = 0; i < 50; ++i) {
            std::int64_t due = pacer.nextDueNs();
            ASSERT_GT(due, start + offset);
            EXPECT_EQ(pacer.packetsDue(due - 1), 0) << i;
            EXPECT_EQ(pacer.packetsDue(due), 1) << i;
        }
        // 51 packets of 256 frames span 296 ms at 44100 Hz; a first call within a packet's
        // time shortens that by up to one packet.
        EXPECT_NEAR(static_cast<double>(pacer.nextDueNs() - start - offset),
                    51.0 * packet * second / AudioPacer::sampleRate, packet * second / 44100.0);
        // A batch: the eighth packet from now falls due then, the seven before it just earlier.
        const std::int64_t batch = pacer.nextDueNs(8);
        EXPECT_EQ(pacer.packetsDue(batch - 1), 7);
        EXPECT_EQ(pacer.packetsDue(batch), 1);
    }
}

TEST(AudioPacer, ReadingsBeforeTheStartOrGoingBackSendNothing) {
    AudioPacer pacer(start);
    EXPECT_EQ(pacer.packetsDue(start - second), 0);
    EXPECT_EQ(pacer.packetsDue(start), 0);
    EXPECT_EQ(pacer.packetsDue(start + 20 * ms), 3);
    EXPECT_EQ(pacer.packetsDue(start + 10 * ms), 0);
    EXPECT_EQ(pacer.packetsDue(start + 20 * ms), 0);
    EXPECT_EQ(pacer.packetsDue(start + 24 * ms), 1);
}

} // namespace
} // namespace ostrel
