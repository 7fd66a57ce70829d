#include "platform/VirtualMidiSystem.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts delivered packets and can hold a read open. The fields are atomic because the last test
// feeds from another thread.
struct Reader {
    std::atomic<int> packets{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{true};

    static void read(std::span<const MidiPacket> list, void* self, void*) {
        auto& reader = *static_cast<Reader*>(self);
        reader.inside = true;
        // With release false the callback stays here, so a test can act while a read is provably
        // in progress. It is true by default, and reads then pass straight through.
        while (!reader.release) {
            std::this_thread::yield();
        }
        reader.packets += static_cast<int>(list.size());
        reader.inside = false;
    }
};

class VirtualMidiSystemTest : public ::testing::Test {
protected:
    VirtualMidiSystem midi;
    Reader reader;
    MidiClientRef client = 0;
    MidiPortRef in = 0;
    // The initialisers call into midi, so these members must stay declared after it.
    MidiDeviceRef device = midi.addDevice("Keys");
    MidiEndpointRef source = midi.addSource(midi.addEntity(device, "Keys"), "Keys out");

    void SetUp() override {
        ASSERT_EQ(midi.clientCreate("test", nullptr, nullptr, &client), midiNoError);
        ASSERT_EQ(midi.inputPortCreate(client, "in", Reader::read, &reader, &in), midiNoError);
    }
};

TEST_F(VirtualMidiSystemTest, ADeviceAndItsSourcesAppearOnlyWhilePlugged) {
    EXPECT_EQ(midi.numberOfDevices(), 0);
    EXPECT_EQ(midi.numberOfSources(), 0);
    EXPECT_NE(midi.portConnectSource(in, source, nullptr), midiNoError);
    midi.plug(device);
    EXPECT_EQ(midi.device(0), device);
    EXPECT_EQ(midi.source(0), source);
    ASSERT_EQ(midi.portConnectSource(in, source, nullptr), midiNoError);
    midi.feed(source, Bytes{0x90, 0x3C, 0x7F});
    // Checked with no waiting, so feed must have delivered the packet by the time it returns.
    EXPECT_EQ(reader.packets, 1);

    midi.unplug(device);
    EXPECT_EQ(midi.numberOfDevices(), 0);
    EXPECT_TRUE(midi.connectedSources().empty()) << "unplugging drops the connection";
    midi.plug(device);
    // Plugging in again does not restore the connection, so this packet reaches nobody and the
    // count stays at 1.
    midi.feed(source, Bytes{0x90, 0x3C, 0x7F});
    EXPECT_EQ(reader.packets, 1);
}

TEST_F(VirtualMidiSystemTest, ADevicePluggedInAgainIsANewDeviceToClients) {
    midi.plug(device);
    const MidiEndpointRef first = midi.source(0);
    EXPECT_EQ(first, source) << "the first plug-in's references are the handles";
    midi.unplug(device);
    midi.plug(device);
    const MidiEndpointRef second = midi.source(0);
    EXPECT_NE(second, first);
    char name[16];
    EXPECT_EQ(midi.name(first, name, sizeof name), midiInvalidObject);
    EXPECT_NE(midi.portConnectSource(in, first, nullptr), midiNoError);
    ASSERT_EQ(midi.name(second, name, sizeof name), midiNoError);
    EXPECT_STREQ(name, "Keys out");
    // Walks from the new source up to its device and back down, which shows that the entity and
    // the device were renewed consistently with it.
    MidiEntityRef entity = 0;
    MidiDeviceRef owner = 0;
    ASSERT_EQ(midi.endpointEntity(second, &entity), midiNoError);
    ASSERT_EQ(midi.entityDevice(entity, &owner), midiNoError);
    EXPECT_EQ(owner, midi.device(0));
    EXPECT_EQ(midi.source(entity, 0), second);

    ASSERT_EQ(midi.portConnectSource(in, second, nullptr), midiNoError);
    midi.feed(source, Bytes{0x90, 0x3C, 0x7F});
    EXPECT_EQ(reader.packets, 1) << "the handle still drives the device";
    // The list names the handle given by addSource, although the port was connected through the
    // newer reference.
    EXPECT_EQ(midi.connectedSources(), std::vector<MidiEndpointRef>{source});
    EXPECT_NE(midi.portDisconnectSource(in, first), midiNoError);
    EXPECT_EQ(midi.connectedSources().size(), 1u) << "the old reference leaves the new connection";
}

// The promise the Touch layer's close relies on: once disconnect returns, no read is running.
TEST_F(VirtualMidiSystemTest, SentMessagesAreHandedOverOnceAndThenForgotten) {
    const MidiEndpointRef out = midi.addDestination(midi.addEntity(device, "Keys in"), "Keys in");
    midi.plug(device);
    MidiPortRef port = 0;
    ASSERT_EQ(midi.outputPortCreate(client, "out", &port), midiNoError);
    const Bytes first{0x90, 0x3C, 0x7F}, second{0x80, 0x3C, 0x00};
    ASSERT_EQ(midi.send(port, out, first), midiNoError);
    ASSERT_EQ(midi.send(port, out, second), midiNoError);
    // Taking hands over the messages in sending order and empties the list, so the later message
    // arrives alone.
    EXPECT_EQ(midi.takeSent(out), (std::vector<Bytes>{first, second}));
    EXPECT_TRUE(midi.takeSent(out).empty());
    EXPECT_TRUE(midi.sent(out).empty()) << "nothing handed over is kept";
    ASSERT_EQ(midi.send(port, out, first), midiNoError);
    EXPECT_EQ(midi.takeSent(out), std::vector<Bytes>{first});
}

TEST_F(VirtualMidiSystemTest, DisconnectWaitsForAReadInProgress) {
    midi.plug(device);
    ASSERT_EQ(midi.portConnectSource(in, source, nullptr), midiNoError);
    reader.release = false;
    std::thread feeder([&] { midi.feed(source, Bytes{0x90, 0x3C, 0x7F}); });
    // The read must be running before the closer starts; otherwise the disconnect could finish
    // first and nothing would be tested.
    ASSERT_TRUE(waitUntil([&] { return reader.inside.load(); }));

    std::atomic<bool> disconnected{false};
    std::thread closer([&] {
        midi.portDisconnectSource(in, source);
        disconnected = true;
    });
    // Gives a disconnect that does not wait the time to return. A closer that starts late cannot
    // make the check fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(disconnected) << "returned while the read was still running";
    // Must come before the joins: the feeder spins until it is set, and the closer waits for the
    // feeder's read.
    reader.release = true;
    feeder.join();
    closer.join();
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(reader.packets, 1);
}

} // namespace
} // namespace ostrel
