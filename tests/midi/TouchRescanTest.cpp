/*
 * Follows an input and output session through TouchPorts as virtual devices come and go. Tests
 * open the session, change the setup, call rescan() and check the connected sources, the output
 * mask and the reported change. The count in a result covers connected sources only, while the
 * changed flag also reacts to destinations. Plugging alone does not update the session; a rescan
 * has to follow.
 */
#include "VirtualTouch.h"

#include "midi/TouchPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace ostrel {
namespace {

using Refs = std::vector<MidiEndpointRef>;

const Bytes led = {0xB0, 0x23, 0x7F};

class TouchRescanTest : public VirtualMidiTest {
protected:
    TouchPorts ports;

    // Returns the number of connected sources. A failed open is recorded as a test failure and
    // gives -1, which no expected count equals, so the test can go on without reading an empty
    // optional.
    int open(bool output = true) {
        const auto opened = ports.open(output);
        EXPECT_TRUE(opened.has_value());
        return opened.value_or(-1);
    }
};

TEST_F(TouchRescanTest, OpenConnectsEveryTouchSourceAndKnowsBothDestinations) {
    const VirtualTouch touch = addTouch(*midi);
    EXPECT_EQ(open(), 2);
    EXPECT_EQ(midi->connectedSources(), (Refs{touch.publicSource, touch.privateSource}));
    EXPECT_EQ(ports.inputCount(), 2);
    // Public contributes 1 and Private 2, so 3 means that both destinations are known.
    EXPECT_EQ(ports.outputMask(), 3);
}

TEST_F(TouchRescanTest, OutputMaskIsZeroWithoutAnOutputPort) {
    addTouch(*midi);
    EXPECT_EQ(open(false), 2);
    EXPECT_EQ(ports.outputMask(), 0);
}

TEST_F(TouchRescanTest, RescanOfAClosedSessionReturnsZeroAndLeavesTheFlag) {
    addTouch(*midi);
    // 7 is neither true nor false as the call would write it, so finding it unchanged proves that
    // the flag was not touched.
    int changed = 7;
    EXPECT_EQ(touch_rescan(&changed), 0);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(ports.rescan().count, 0);
}

TEST_F(TouchRescanTest, UnchangedSetupReportsNoChangeAndDisconnectsNothing) {
    addTouch(*midi);
    open();
    const TouchPorts::RescanResult result = ports.rescan();
    EXPECT_EQ(result.count, 2);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(midi->disconnectCount(), 0);
}

TEST_F(TouchRescanTest, UnplugDisconnectsEverythingAndReplugReconnects) {
    const VirtualTouch touch = addTouch(*midi);
    open();
    midi->unplug(touch.device);
    TouchPorts::RescanResult result = ports.rescan();
    EXPECT_EQ(result.count, 0);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(ports.outputMask(), 0);
    EXPECT_EQ(ports.inputCount(), 0);
    // Losing the device makes a send fail with a code; the session itself stays open, and the
    // replug below needs no second open().
    EXPECT_EQ(ports.send(PortRole::Private, led), touch_err_no_output);

    midi->plug(touch.device);
    result = ports.rescan();
    EXPECT_EQ(result.count, 2);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(midi->connectedSources(), (Refs{touch.publicSource, touch.privateSource}));
    EXPECT_EQ(ports.outputMask(), 3);
}

// Plugged back before the rescan that its unplugging asked for: the connections went with the
// unplug, so the rescan must see new endpoints and connect them, and report the change so that the
// Touch is brought up again.
TEST_F(TouchRescanTest, AReplugBeforeTheRescanReconnectsAndCountsAsAChange) {
    const VirtualTouch touch = addTouch(*midi);
    std::atomic<int> packets{0};
    ports.onPacket = [&](PortRole, const Bytes&, std::uint64_t) {
        ++packets;
    };
    open();
    midi->unplug(touch.device);
    midi->plug(touch.device);
    const TouchPorts::RescanResult result = ports.rescan();
    EXPECT_EQ(result.count, 2);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(midi->connectedSources(), (Refs{touch.publicSource, touch.privateSource}));
    // One packet per source shows that the new connections really deliver, beyond being listed as
    // connected.
    midi->feed(touch.publicSource, Bytes{0x99, 0x24, 0x7F});
    midi->feed(touch.privateSource, Bytes{0xB0, 0x10, 0x01});
    EXPECT_EQ(packets, 2);
    EXPECT_EQ(ports.send(PortRole::Private, led), touch_ok);
    EXPECT_EQ(midi->sent(touch.privateDestination), std::vector<Bytes>{led});
    // The change is reported once; with nothing altered since, the next rescan is quiet.
    EXPECT_FALSE(ports.rescan().changed);
}

TEST_F(TouchRescanTest, ATouchPluggedAfterOpenIsFoundByTheNextRescan) {
    // Opening without a Touch present succeeds with zero sources; it is not an error.
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(ports.outputMask(), 0);
    addTouch(*midi);
    EXPECT_EQ(ports.rescan().count, 2);
    EXPECT_EQ(ports.outputMask(), 3);
}

TEST_F(TouchRescanTest, ADestinationChangeAloneCountsAsChanged) {
    // Source and destination sit on separate devices so that one can vanish without the other. The
    // source count stays 1 across the unplug, so only the lost destination can set the changed
    // flag.
    const MidiDeviceRef inputs = midi->addDevice("MPC Touch");
    midi->addSource(midi->addEntity(inputs, "MPC Touch Public"));
    const MidiDeviceRef outputs = midi->addDevice("MPC Touch (2)");
    midi->addDestination(midi->addEntity(outputs, "MPC Touch Public"));
    midi->plug(inputs);
    midi->plug(outputs);
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(ports.outputMask(), 1);

    midi->unplug(outputs);
    const TouchPorts::RescanResult result = ports.rescan();
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(ports.outputMask(), 0);
}

TEST_F(TouchRescanTest, FirstDestinationOfEachRoleWins) {
    const MidiDeviceRef device = midi->addDevice("MPC Touch");
    const MidiEntityRef first = midi->addEntity(device, "Public A");
    const MidiEndpointRef firstOut = midi->addDestination(first);
    // Both entities qualify as Public, and scan order decides between them. The second destination
    // is ignored, so it receives nothing.
    const MidiEndpointRef secondOut = midi->addDestination(midi->addEntity(device, "Public B"));
    midi->plug(device);
    open();
    ASSERT_EQ(ports.send(PortRole::Public, led), touch_ok);
    EXPECT_EQ(midi->sent(firstOut), std::vector<Bytes>{led});
    EXPECT_TRUE(midi->sent(secondOut).empty());
    EXPECT_EQ(ports.outputMask(), 1);
}

TEST_F(TouchRescanTest, ConnectsOnlyTheFirstSixteenSources) {
    const MidiDeviceRef device = midi->addDevice("MPC Touch");
    const MidiEntityRef entity = midi->addEntity(device, "MPC Touch Public");
    Refs sources;
    for (int i = 0; i < 17; ++i) {
        sources.push_back(midi->addSource(entity));
    }
    midi->plug(device);
    EXPECT_EQ(open(), 16);
    EXPECT_EQ(ports.inputCount(), 16);
    EXPECT_EQ(midi->connectedSources(), Refs(sources.begin(), sources.begin() + 16));
    // The seventeenth source is still present and unconnected. It must not count as new, or each
    // rescan would report a change.
    EXPECT_FALSE(ports.rescan().changed);
}

TEST_F(TouchRescanTest, FailedConnectionsAreNotCountedAndRetriedByTheNextRescan) {
    addTouch(*midi);
    // Only connecting sources fails, so both destinations are still found and the mask is 3. The
    // rescan tries again and reports a change although its count stays 0; once the failure is
    // lifted, the next one connects both.
    midi->setFailure(VirtualMidiSystem::Failure::ConnectSource, true);
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(ports.outputMask(), 3);
    TouchPorts::RescanResult result = ports.rescan();
    EXPECT_TRUE(result.changed) << "no slot is connected, so the two sources are new";
    EXPECT_EQ(result.count, 0);

    midi->setFailure(VirtualMidiSystem::Failure::ConnectSource, false);
    result = ports.rescan();
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.count, 2);
}

} // namespace
} // namespace ostrel
