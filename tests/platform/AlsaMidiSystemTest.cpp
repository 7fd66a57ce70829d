/*
 * Checks that without a usable ALSA sequencer the backend lists no sources or devices and cannot
 * create a client.
 */
#include "platform/AlsaMidiSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ostrel {
namespace {

constexpr const char* sequencer = "/dev/snd/seq";

// Asks for both read and write access, so a device this user may not open counts as absent.
bool haveSequencer() {
    return ::access(sequencer, R_OK | W_OK) == 0;
}

TEST(AlsaMidiSystem, WithoutASequencerFindsNothingAndCannotOpen) {
    if (haveSequencer()) {
        GTEST_SKIP() << sequencer << " exists here; this covers machines without one";
    }
    AlsaMidiSystem system;
    EXPECT_EQ(system.numberOfSources(), 0);
    EXPECT_EQ(system.numberOfDevices(), 0);
    MidiClientRef client = 0;
    EXPECT_NE(system.clientCreate("Ostrel", nullptr, nullptr, &client), midiNoError);
}

} // namespace
} // namespace ostrel
