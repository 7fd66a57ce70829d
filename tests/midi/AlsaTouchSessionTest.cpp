// The Touch session on a real ALSA sequencer, with a stand-in Touch under both namings the kernel
// may give it. Runs where /dev/snd/seq exists, which on build machines is the throw-away VM CTest
// starts for this binary.

#include "midi/TouchLayer.h"
#include "midi/TouchPorts.h"
#include "platform/AlsaMidiSystem.h"
#include "platform/MidiSystemSelection.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/AlsaVirtualTouch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Naming = AlsaVirtualTouch::Naming;

// One packet as the callback saw it; the bytes are copied, so they stay readable after the
// callback returns.
struct Received {
    PortRole role;
    Bytes bytes;
};

class AlsaTouchSessionTest : public ::testing::TestWithParam<Naming> {
protected:
    std::shared_ptr<AlsaMidiSystem> system;
    // Empty until SetUp has selected the MIDI system, and left empty when the test is skipped.
    std::optional<AlsaVirtualTouch> touch;
    TouchPorts ports;
    // Guards received, which the packet callback fills while the test polls it.
    std::mutex lock;
    std::vector<Received> received;
    // Atomic because the test polls it without taking the lock.
    std::atomic<int> setupChanges{0};

    void SetUp() override {
        // A skip here leaves out the test body, but GoogleTest still calls TearDown, which then
        // closes ports that were never opened.
        if (!AlsaVirtualTouch::sequencerAvailable()) {
            GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
        }
        system = std::make_shared<AlsaMidiSystem>();
        // TouchPorts::list() is static and takes no system, so the selection has to come before
        // the first listing.
        useMidiSystem(system);
        touch.emplace(GetParam());
        ASSERT_TRUE(touch->plugged());
        ports.onPacket = [this](PortRole role, const Bytes& bytes, std::uint64_t) {
            std::lock_guard guard(lock);
            received.push_back({role, bytes});
        };
        ports.onSetupChanged = [this] {
            ++setupChanges;
        };
        // Four endpoints are Public and Private, each once as source and once as destination; the
        // MIDI jack is not among them. Waiting here means no test opens the ports before all of
        // them are visible.
        ASSERT_TRUE(waitUntil([] { return TouchPorts::list().size() == 4; }));
    }

    void TearDown() override {
        // The ports close while their MIDI system is still the selected one.
        ports.close();
        useMidiSystem(nullptr);
    }

    // Takes everything received so far and leaves the list empty, so a later call counts from
    // zero. After a timeout the result is shorter than count, and it can be longer if more packets
    // arrive in time, so callers check the size.
    std::vector<Received> waitForPackets(std::size_t count) {
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard guard(lock);
            return received.size() >= count;
        }));
        // The predicate's guard is released after each poll, so the lock is taken again to empty
        // the list.
        std::lock_guard guard(lock);
        return std::exchange(received, {});
    }

    // The Touch's sources as the MIDI system shows them now.
    std::vector<MidiEndpointRef> touchSources() {
        std::vector<MidiEndpointRef> found;
        char name[64];
        for (int i = 0; i < system->numberOfSources(); ++i) {
            const MidiEndpointRef source = system->source(i);
            MidiEntityRef entity = 0;
            MidiDeviceRef device = 0;
            // The order matters: each call uses the reference the one before it filled in, and &&
            // stops at the first failure, so name is read only after it was written.
            if (system->endpointEntity(source, &entity) == midiNoError &&
                system->entityDevice(entity, &device) == midiNoError &&
                system->name(device, name, sizeof name) == midiNoError &&
                std::string(name) == "MPC Touch") {
                found.push_back(source);
            }
        }
        return found;
    }

    // Sends a note from each of the Touch's ports and expects the two from Public and Private, in
    // that order: the MIDI jack's goes first, so it would be heard first if it were connected.
    void expectHeardFromBothPorts() {
        // Index 2 is the MIDI jack, 0 is Public and 1 is Private. A failed ASSERT returns from
        // this helper only, and the calling test goes on.
        ASSERT_TRUE(touch->send(2, {0x90, 0x30, 0x7F}));
        ASSERT_TRUE(touch->send(0, {0x99, 0x24, 0x7F}));
        ASSERT_TRUE(touch->send(1, {0xB0, 0x10, 0x01}));
        const std::vector<Received> got = waitForPackets(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].role, PortRole::Public);
        EXPECT_EQ(got[0].bytes, (Bytes{0x99, 0x24, 0x7F}));
        EXPECT_EQ(got[1].role, PortRole::Private);
        EXPECT_EQ(got[1].bytes, (Bytes{0xB0, 0x10, 0x01}));
    }
};

TEST_P(AlsaTouchSessionTest, FindsThePublicAndPrivatePortsButNotTheMidiJack) {
    const std::vector<TouchEndpoint> found = TouchPorts::list();
    ASSERT_EQ(found.size(), 4u);
    // Sources come before destinations, and Public before Private within each; the comparison is
    // by position, so this order is part of what is tested.
    const std::vector<std::pair<PortRole, bool>> expected = {{PortRole::Public, true},
                                                             {PortRole::Private, true},
                                                             {PortRole::Public, false},
                                                             {PortRole::Private, false}};
    for (std::size_t i = 0; i < found.size(); ++i) {
        const TouchEndpoint& endpoint = found[i];
        const int cable = endpoint.role == PortRole::Public ? 0 : 1;
        EXPECT_EQ(std::pair(endpoint.role, endpoint.isSource), expected[i]) << i;
        EXPECT_NE(endpoint.isSource, endpoint.isDestination);
        EXPECT_EQ(endpoint.device, "MPC Touch");
        EXPECT_EQ(endpoint.entity, cable == 0 ? "MPC Touch Public" : "MPC Touch Private");
        EXPECT_EQ(endpoint.endpoint, touch->portName(cable));
    }
}

TEST_P(AlsaTouchSessionTest, HearsPacketsFromBothPortsWithTheirRoles) {
    ASSERT_EQ(ports.open(true), 2);
    EXPECT_EQ(ports.inputCount(), 2);
    // 3 has two bits set, one for each output; the unplug test expects 0 once both are gone.
    EXPECT_EQ(ports.outputMask(), 3);
    expectHeardFromBothPorts();
}

TEST_P(AlsaTouchSessionTest, SendsLedControlChangesAndPadSysExToTheirPorts) {
    ASSERT_EQ(ports.open(true), 2);
    const Bytes privateLed = {0xB0, 0x23, 0x02};
    const Bytes publicLed = {0xB0, 0x31, 0x01};
    const Bytes padColour = {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00,
                             0x04, 0x00, 0x7F, 0x00, 0x00, 0xF7};
    EXPECT_EQ(ports.send(PortRole::Private, privateLed), touch_ok);
    EXPECT_EQ(ports.send(PortRole::Public, publicLed), touch_ok);
    EXPECT_EQ(ports.send(PortRole::Public, padColour), touch_ok);
    // The same SysEx that Public accepts is refused on Private with an error of its own.
    EXPECT_EQ(ports.send(PortRole::Private, padColour), touch_err_private_sysex);
    EXPECT_EQ(ports.startup(), touch_ok);

    // Built in the order of sending: the LED change, the pad colour, then the startup messages,
    // because startup() is called last.
    std::vector<Bytes> expectedPublic = {publicLed, padColour};
    for (const Bytes& message : TouchPorts::startupMessages()) {
        expectedPublic.push_back(message);
    }
    // The wait ends at the expected count or more, and the exact comparison after it catches a
    // surplus, wrong or misplaced message.
    ASSERT_TRUE(waitUntil([&] { return touch->received(0).size() >= expectedPublic.size(); }));
    EXPECT_EQ(touch->received(0), expectedPublic);
    // Just the LED change: neither the refused SysEx nor any startup message may show up on
    // Private.
    EXPECT_EQ(touch->received(1), std::vector<Bytes>{privateLed});
    EXPECT_TRUE(touch->received(2).empty());
}

TEST_P(AlsaTouchSessionTest, AnUnplugIsNoticedAndAReplugReconnects) {
    ASSERT_EQ(ports.open(true), 2);
    touch->unplug();
    ASSERT_TRUE(waitUntil([&] { return setupChanges > 0; }));
    // The sequencer announces each port's exit on its own: a rescan between two announcements
    // may find the inputs gone and an output still there, which the next one drops.
    ASSERT_TRUE(waitUntil([&] { return ports.rescan().count == 0 && ports.outputMask() == 0; }));
    EXPECT_EQ(ports.outputMask(), 0);
    EXPECT_EQ(ports.send(PortRole::Private, Bytes{0xB0, 0x23, 0x02}), touch_err_no_output);

    const int noticesWhileAway = setupChanges;
    ASSERT_TRUE(touch->plug());
    ASSERT_TRUE(waitUntil([&] { return setupChanges > noticesWhileAway; }));
    ASSERT_TRUE(waitUntil([&] { return ports.rescan().count == 2; }));
    EXPECT_EQ(ports.outputMask(), 3);
    expectHeardFromBothPorts();
    EXPECT_EQ(ports.send(PortRole::Private, Bytes{0xB0, 0x23, 0x02}), touch_ok);
    ASSERT_TRUE(waitUntil([&] { return !touch->received(1).empty(); }));
}

// Unplugged and plugged back before any rescan ran: ALSA gives the Touch its old client and port
// numbers, and the subscriptions went with the old ports. One rescan must see new ports and
// subscribe to them.
TEST_P(AlsaTouchSessionTest, AReplugBeforeTheRescanEndsWithBothPortsSubscribed) {
    ASSERT_EQ(ports.open(true), 2);
    const std::vector<MidiEndpointRef> before = touchSources();
    // Three, not four: this counts sources alone, and the MIDI jack is one of them.
    ASSERT_EQ(before.size(), 3u);
    const int number = touch->client();
    touch->unplug();
    ASSERT_TRUE(touch->plug()) << "the client came back as " << touch->client() << ", not "
                               << number;
    // The references must differ even though ALSA hands out the same numbers again. Without this
    // wait the single rescan below could run while the old ports are still listed.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<MidiEndpointRef> now = touchSources();
        return now.size() == 3 && now[0] != before[0] && now[1] != before[1];
    })) << "the system sees the replugged ports";

    // Called once and not polled, unlike in the test above, because one rescan has to be enough.
    // The count is 2 before and after, so only changed tells that the ports were replaced.
    const TouchPorts::RescanResult result = ports.rescan();
    EXPECT_EQ(result.count, 2);
    EXPECT_TRUE(result.changed);
    expectHeardFromBothPorts();
}

// Runs every test above once per naming; the function supplies the suffix that tells the two runs
// apart in the test's name.
INSTANTIATE_TEST_SUITE_P(Namings, AlsaTouchSessionTest,
                         ::testing::Values(Naming::Generic, Naming::Device),
                         [](const ::testing::TestParamInfo<Naming>& info) {
                             return info.param == Naming::Generic ? "KernelNames" : "DeviceNames";
                         });

} // namespace
} // namespace ostrel
