// The ALSA MIDI system on a real sequencer, with a stand-in Touch. Runs where /dev/snd/seq exists,
// which on build machines is the throw-away VM CTest starts for this binary.

#include "platform/AlsaMidiSystem.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/AlsaVirtualTouch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string nameOf(MidiSystem& system, MidiObjectRef ref) {
    char buffer[64];
    return system.name(ref, buffer, sizeof buffer) == midiNoError ? buffer : "<invalid>";
}

struct Heard {
    std::mutex lock;
    std::vector<Bytes> packets;
    std::vector<void*> contexts;

    static void read(std::span<const MidiPacket> list, void* self, void* conn) {
        auto& heard = *static_cast<Heard*>(self);
        std::lock_guard guard(heard.lock);
        for (const MidiPacket& packet : list) {
            heard.packets.emplace_back(packet.data.begin(), packet.data.end());
            heard.contexts.push_back(conn);
        }
    }

    std::vector<Bytes> take() {
        std::lock_guard guard(lock);
        contexts.clear();
        return std::exchange(packets, {});
    }
};

class AlsaSequencerTest : public ::testing::Test {
protected:
    AlsaMidiSystem system;
    std::optional<AlsaVirtualTouch> touch;

    void SetUp() override {
        if (!AlsaVirtualTouch::sequencerAvailable()) {
            GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
        }
        touch.emplace();
        ASSERT_TRUE(touch->plugged());
    }

    // The stand-in's device as the system shows it now, 0 while it is not there.
    MidiDeviceRef touchDevice() {
        for (int i = 0; i < system.numberOfDevices(); ++i) {
            if (nameOf(system, system.device(i)) == "MPC Touch") {
                return system.device(i);
            }
        }
        return 0;
    }

    MidiEndpointRef touchSource(int cable) {
        const MidiDeviceRef device = touchDevice();
        return device != 0 ? system.source(system.entity(device, cable), 0) : 0;
    }
};

// Found as a device with an entity per cable, sent to and heard from, with the connection's
// context; our own clients are nobody's device.
TEST_F(AlsaSequencerTest, FindsSendsToAndHearsTheStandIn) {
    ASSERT_TRUE(waitUntil([&] { return touchSource(1) != 0; }));
    const MidiDeviceRef device = touchDevice();
    ASSERT_EQ(system.numberOfEntities(device), 3);
    const MidiEntityRef entity = system.entity(device, 1);
    EXPECT_EQ(nameOf(system, entity), "MPC Touch Private");
    ASSERT_EQ(system.numberOfSources(entity), 1);
    ASSERT_EQ(system.numberOfDestinations(entity), 1);
    const MidiEndpointRef source = system.source(entity, 0);
    EXPECT_EQ(nameOf(system, source), "MPC Touch MIDI 2");
    MidiEntityRef owner = 0;
    ASSERT_EQ(system.endpointEntity(source, &owner), midiNoError);
    EXPECT_EQ(owner, entity);

    Heard heard;
    int context = 0;
    MidiClientRef client = 0;
    MidiPortRef in = 0;
    MidiPortRef out = 0;
    ASSERT_EQ(system.clientCreate("Ostrel test", nullptr, nullptr, &client), midiNoError);
    ASSERT_EQ(system.inputPortCreate(client, "in", Heard::read, &heard, &in), midiNoError);
    ASSERT_EQ(system.outputPortCreate(client, "out", &out), midiNoError);
    ASSERT_EQ(system.portConnectSource(in, source, &context), midiNoError);
    ASSERT_EQ(system.portConnectSource(in, source, &context), midiNoError) << "connecting twice";
    for (int i = 0; i < system.numberOfDevices(); ++i) {
        EXPECT_EQ(nameOf(system, system.device(i)).find("Ostrel"), std::string::npos);
    }

    const Bytes sysex = {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7};
    ASSERT_EQ(system.send(out, system.destination(entity, 0), sysex), midiNoError);
    ASSERT_TRUE(waitUntil([&] { return !touch->received(1).empty(); }));
    EXPECT_EQ(touch->received(1), std::vector<Bytes>{sysex});

    ASSERT_TRUE(touch->send(1, {0x90, 0x3C, 0x7F}));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(heard.lock);
        return !heard.packets.empty();
    }));
    {
        std::lock_guard guard(heard.lock);
        EXPECT_EQ(heard.packets, std::vector<Bytes>{(Bytes{0x90, 0x3C, 0x7F})});
        EXPECT_EQ(heard.contexts.front(), &context);
    }
    EXPECT_EQ(system.portDisconnectSource(in, source), midiNoError);
    EXPECT_EQ(system.clientDispose(client), midiNoError);
}

struct Notices {
    AlsaMidiSystem* system = nullptr;
    std::atomic<int> count{0};
    std::atomic<int> sourcesSeen{-1};

    // Looks at the snapshot from inside the notice, as a rescan posted by it would.
    static void notify(MidiNotification, void* self) {
        auto& notices = *static_cast<Notices*>(self);
        notices.sourcesSeen = notices.system->numberOfSources();
        ++notices.count;
    }
};

// Whoever reacts to a notice must find the change in place, or a rescan made for the last notice
// would miss it and nothing would ever look again.
TEST_F(AlsaSequencerTest, ANoticeComesAfterTheSnapshotShowsItsChange) {
    ASSERT_TRUE(waitUntil([&] { return touchSource(2) != 0; }));
    const int withTouch = system.numberOfSources();
    Notices notices{.system = &system};
    MidiClientRef client = 0;
    ASSERT_EQ(system.clientCreate("Ostrel test", Notices::notify, &notices, &client), midiNoError);

    touch->unplug();
    ASSERT_TRUE(waitUntil([&] { return notices.sourcesSeen == withTouch - 3; }));
    const int heardSoFar = notices.count;
    ASSERT_TRUE(touch->plug());
    ASSERT_TRUE(waitUntil([&] { return notices.sourcesSeen == withTouch; }));
    EXPECT_GT(notices.count, heardSoFar);

    EXPECT_EQ(system.clientDispose(client), midiNoError);
    const int afterDispose = notices.count;
    touch->unplug();
    ASSERT_TRUE(waitUntil([&] { return touchDevice() == 0; }));
    EXPECT_EQ(notices.count, afterDispose) << "no notice after the client is disposed";
}

// Back under the same numbers, the Touch's ports are new objects: the subscription to the old
// port went with it, and the old reference neither connects nor names anything.
TEST_F(AlsaSequencerTest, AReplugGivesNewReferencesAndANewSubscriptionIsHeard) {
    ASSERT_TRUE(waitUntil([&] { return touchSource(0) != 0; }));
    const MidiEndpointRef before = touchSource(0);
    Heard heard;
    MidiClientRef client = 0;
    MidiPortRef in = 0;
    ASSERT_EQ(system.clientCreate("Ostrel test", nullptr, nullptr, &client), midiNoError);
    ASSERT_EQ(system.inputPortCreate(client, "in", Heard::read, &heard, &in), midiNoError);
    ASSERT_EQ(system.portConnectSource(in, before, nullptr), midiNoError);

    const int number = touch->client();
    touch->unplug();
    ASSERT_TRUE(touch->plug()) << "the client came back as " << touch->client() << ", not "
                               << number;
    ASSERT_TRUE(waitUntil([&] { return touchSource(0) != 0 && touchSource(0) != before; }));
    EXPECT_EQ(nameOf(system, before), "<invalid>");
    EXPECT_NE(system.portConnectSource(in, before, nullptr), midiNoError);

    ASSERT_TRUE(touch->send(0, {0x99, 0x24, 0x7F}));
    // The replug's burst of announcements can overflow the backend's queue on a slow machine; it
    // then reads everything afresh and renews every reference, so the new port is looked up
    // again until its reference connects.
    ASSERT_TRUE(waitUntil([&] {
        const MidiEndpointRef after = touchSource(0);
        return after != 0 && system.portConnectSource(in, after, nullptr) == midiNoError;
    }));
    ASSERT_TRUE(touch->send(0, {0x89, 0x24, 0x00}));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(heard.lock);
        return !heard.packets.empty();
    }));
    EXPECT_EQ(heard.take(), std::vector<Bytes>{(Bytes{0x89, 0x24, 0x00})})
        << "only what was sent after subscribing to the new port";
    EXPECT_NE(system.portDisconnectSource(in, before), midiNoError)
        << "the old reference leaves the new connection alone";
    ASSERT_TRUE(touch->send(0, {0x99, 0x24, 0x7F}));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(heard.lock);
        return !heard.packets.empty();
    }));
    EXPECT_EQ(system.clientDispose(client), midiNoError);
}

} // namespace
} // namespace ostrel
