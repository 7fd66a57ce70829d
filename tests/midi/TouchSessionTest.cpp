/*
 * Drives a port session through its whole life on the virtual MIDI system: open, receive, setup
 * notices, send, startup and close. The fixture adds one virtual Touch and a TouchPorts whose
 * callbacks record packets and count setup changes; tests feed the device's sources and look at
 * that record, or at what the destinations were sent. The session belongs to the process, not to
 * an instance: a second instance can send through it but cannot open another. Feeding delivers
 * before it returns, so tests read the record straight away without waiting.
 */
#include "VirtualTouch.h"

#include "midi/TouchPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

struct Received {
    PortRole role;
    Bytes bytes;
    std::uint64_t timestampNs;
};

class TouchSessionTest : public VirtualMidiTest {
protected:
    VirtualTouch touch = addTouch(*midi);
    // The callbacks use the members declared below, which are destroyed before ports is. The
    // session therefore has to be closed earlier, which the base class does in TearDown with
    // touch_close.
    TouchPorts ports;
    std::mutex lock;
    std::vector<Received> received;
    std::atomic<int> setupChanges{0};

    void SetUp() override {
        // Installs the virtual system; an open before this would not run on it.
        VirtualMidiTest::SetUp();
        ports.onPacket = [this](PortRole role, const Bytes& bytes, std::uint64_t ns) {
            std::lock_guard guard(lock);
            received.push_back({role, bytes, ns});
        };
        ports.onSetupChanged = [this] {
            ++setupChanges;
        };
    }

    // Empties the record as it reads it, so each call returns what arrived since the last one. The
    // lock matters because packets can be delivered on another thread.
    std::vector<Received> takeReceived() {
        std::lock_guard guard(lock);
        return std::exchange(received, {});
    }
};

TEST_F(TouchSessionTest, DeliversPacketsWithTheirPortRoleAndTimestamp) {
    ASSERT_EQ(ports.open(true), 2);
    // Two packets in one feed share the timestamp 1234 but must arrive as two callbacks, in order.
    midi->feed(touch.publicSource, {{0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}}, 1234);
    midi->feed(touch.privateSource, Bytes{0xB0, 0x10, 0x01}, 99);

    const std::vector<Received> got = takeReceived();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].role, PortRole::Public);
    EXPECT_EQ(got[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(got[0].timestampNs, 1234u);
    EXPECT_EQ(got[1].bytes, (Bytes{0x80, 0x3C, 0x00}));
    EXPECT_EQ(got[2].role, PortRole::Private);
    EXPECT_EQ(got[2].timestampNs, 99u);
}

TEST_F(TouchSessionTest, StampsPacketsWithoutHostTimeWhenTheyAreRead) {
    ASSERT_EQ(ports.open(false), 2);
    // The feed below carries no time of its own, so the stamp has to come from this same clock and
    // fall between the two readings.
    const std::uint64_t before = TouchPorts::nowNs();
    midi->feed(touch.publicSource, Bytes{0x90, 0x3C, 0x7F});
    const std::uint64_t after = TouchPorts::nowNs();
    const std::vector<Received> got = takeReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].timestampNs, before);
    EXPECT_LE(got[0].timestampNs, after);
}

TEST_F(TouchSessionTest, IgnoresEmptyPackets) {
    ASSERT_EQ(ports.open(false), 2);
    // The clock byte F8 is delivered although validate refuses to send it: the send rules do not
    // apply to incoming packets.
    midi->feed(touch.publicSource, std::vector<Bytes>{{}, {0xF8}});
    const std::vector<Received> got = takeReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Bytes{0xF8});
}

TEST_F(TouchSessionTest, ReportsSetupAndPropertyChangesWhileOpen) {
    midi->plug(midi->addDevice("Other"));
    EXPECT_EQ(setupChanges, 0) << "nothing is reported before open";
    ASSERT_TRUE(ports.open(true).has_value());
    midi->unplug(touch.device);
    // A property change counts as a notice of its own, even on a device already unplugged: one for
    // the unplug and one for this make 2.
    midi->setOffline(touch.device, true);
    EXPECT_EQ(setupChanges, 2);
    ports.close();
    midi->plug(touch.device);
    EXPECT_EQ(setupChanges, 2) << "nothing is reported after close";
}

TEST_F(TouchSessionTest, ASecondOpenFailsAndLeavesTheFirstSessionWorking) {
    ASSERT_TRUE(ports.open(true).has_value());
    TouchPorts other;
    const auto second = other.open(true);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), TouchPortError::alreadyOpen());
    EXPECT_EQ(second.error().description(),
              "the MPC Touch MIDI ports are already open in this process");

    // The refused open does not stop this instance from sending, because it uses the session that
    // ports opened.
    EXPECT_EQ(other.send(PortRole::Public, Bytes{0x90, 0x3C, 0x7F}), touch_ok)
        << "any instance sends";
    midi->feed(touch.publicSource, Bytes{0x90, 0x3C, 0x7F});
    EXPECT_EQ(takeReceived().size(), 1u) << "packets still reach the first instance";
}

TEST_F(TouchSessionTest, AFailedOpenReportsTheMidiSystemAndLeavesNothingBehind) {
    // Each round breaks a different creation step, so whatever was made before the failing step
    // must be disposed of again for the object count to be 0.
    for (const auto failure :
         {VirtualMidiSystem::Failure::ClientCreate, VirtualMidiSystem::Failure::InputPortCreate,
          VirtualMidiSystem::Failure::OutputPortCreate}) {
        midi->setFailure(failure, true);
        const auto opened = ports.open(true);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), TouchPortError::coreMIDI(touch_err_midi_system));
        EXPECT_EQ(opened.error().description(), "The ALSA sequencer could not be opened (ALSA sequencer error)");
        EXPECT_EQ(midi->sessionObjectCount(), 0);
        EXPECT_TRUE(midi->connectedSources().empty());
        // Cleared before the next round, so that one failure is active at a time and the final
        // open can succeed.
        midi->setFailure(failure, false);
    }
    EXPECT_EQ(ports.open(true), 2) << "the session stayed closed and opens now";
}

TEST_F(TouchSessionTest, CloseDisposesEverythingAndStopsDelivery) {
    ASSERT_TRUE(ports.open(true).has_value());
    ports.close();
    EXPECT_EQ(ports.inputCount(), 0);
    EXPECT_EQ(ports.outputMask(), 0);
    // The note is valid for Public, so the code can only be about the missing output.
    EXPECT_EQ(ports.send(PortRole::Public, Bytes{0x90, 0x3C, 0x7F}), touch_err_no_output);
    EXPECT_EQ(midi->sessionObjectCount(), 0);
    midi->feed(touch.publicSource, Bytes{0x90, 0x3C, 0x7F});
    EXPECT_TRUE(takeReceived().empty());
    ports.close(); // harmless when closed
    EXPECT_EQ(ports.open(true), 2);
}

TEST_F(TouchSessionTest, DroppingTheOpeningInstanceClosesItsSession) {
    {
        // The destructor of the instance that opened the session has to close it, with no call to
        // close.
        TouchPorts opener;
        ASSERT_TRUE(opener.open(true).has_value());
    }
    EXPECT_EQ(midi->sessionObjectCount(), 0);
    EXPECT_EQ(ports.open(true), 2);
    { TouchPorts bystander; }
    EXPECT_EQ(ports.inputCount(), 2) << "an instance that did not open the session leaves it open";
}

TEST_F(TouchSessionTest, SendFailsWithoutTheDestinationOfItsRoleOrOnASystemError) {
    // This device has a Public destination and no source at all. The first Touch is unplugged so
    // that its ports cannot stand in for the missing ones.
    const MidiDeviceRef device = midi->addDevice("MPC Touch B");
    midi->addDestination(midi->addEntity(device, "MPC Touch B Public"));
    midi->unplug(touch.device);
    midi->plug(device);
    // Zero inputs is still a successful open: the expected value counts sources, and sending works
    // without them.
    ASSERT_EQ(ports.open(true), 0);
    // A controller message that Private accepts, so the refusal comes from the absent destination
    // and not from the rules.
    EXPECT_EQ(ports.send(PortRole::Private, Bytes{0xB0, 0x23, 0x7F}), touch_err_no_output);
    EXPECT_EQ(ports.send(PortRole::Public, Bytes{0xB0, 0x23, 0x7F}), touch_ok);
    midi->setFailure(VirtualMidiSystem::Failure::Send, true);
    EXPECT_EQ(ports.send(PortRole::Public, Bytes{0xB0, 0x23, 0x7F}), touch_err_midi_system);
}

TEST_F(TouchSessionTest, StartupSendsTheThreeMessagesToThePublicPortPaced) {
    const std::vector<Bytes> expected = {
        {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7},
        {0xF0, 0x47, 0x00, 0x37, 0x64, 0x00, 0x01, 0x01, 0xF7},
        {0xF0, 0x47, 0x00, 0x37, 0x64, 0x00, 0x03, 0x00, 0x01, 0x01, 0xF7},
    };
    EXPECT_EQ(TouchPorts::startupMessages(), expected);
    // Private refuses all three as SysEx, so startup has to use the Public port.
    for (const Bytes& message : expected) {
        EXPECT_EQ(TouchPorts::validate(PortRole::Private, message), touch_err_private_sysex);
    }

    EXPECT_EQ(ports.startup(), touch_err_no_output) << "no session";
    ASSERT_TRUE(ports.open(true).has_value());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ports.startup(), touch_ok);
    // Only a lower bound, because a busy machine may take longer. The steady clock keeps
    // adjustments of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(midi->sent(touch.publicDestination), expected);
    EXPECT_TRUE(midi->sent(touch.privateDestination).empty());
}

TEST_F(TouchSessionTest, StartupStopsAtTheFirstFailure) {
    ASSERT_TRUE(ports.open(true).has_value());
    midi->setFailure(VirtualMidiSystem::Failure::Send, true);
    EXPECT_EQ(ports.startup(), touch_err_midi_system);
}

TEST(TouchStartupMessage, RefusesBadIndexesAndShortBuffers) {
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(touch_startup_count(), 3);
    // The last message is 11 bytes long, so a buffer of exactly 11 is enough and index 10 holds
    // its F7. With room for 10 the call fails instead of cutting the message short.
    EXPECT_EQ(touch_startup_message(2, buffer, 11), 11);
    EXPECT_EQ(buffer[10], 0xF7);
    EXPECT_EQ(touch_startup_message(2, buffer, 10), touch_err_bad_arguments);
    EXPECT_EQ(touch_startup_message(3, buffer, 16), touch_err_bad_arguments);
    EXPECT_EQ(touch_startup_message(-1, buffer, 16), touch_err_bad_arguments);
    EXPECT_EQ(touch_startup_message(0, nullptr, 16), touch_err_bad_arguments);
}

// Packets keep arriving on another thread while the session rescans, sends and finally closes:
// nothing may be delivered after close returns, and nothing may race (run under ThreadSanitizer).
TEST_F(TouchSessionTest, PacketsOnAnotherThreadRaceNeitherRescansNorClose) {
    std::atomic<bool> closed{false};
    std::atomic<bool> deliveredAfterClose{false};
    // Replaced before open, while no packets are being delivered, because the feeder thread will
    // run it later.
    ports.onPacket = [&](PortRole, const Bytes&, std::uint64_t) {
        if (closed) {
            deliveredAfterClose = true;
        }
    };
    ASSERT_EQ(ports.open(true), 2);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            midi->feed(touch.publicSource, Bytes{0x90, 0x3C, 0x7F});
            midi->feed(touch.privateSource, Bytes{0xB0, 0x23, 0x01});
        }
    });
    for (int i = 0; i < 200; ++i) {
        midi->setPrivate(touch.privateSource, i % 2 == 0); // the same roles either way: no change
        // Happens at i = 0, 50, 100 and 150: one rescan while the device is gone, then the one
        // below after it is back.
        if (i % 50 == 0) {
            midi->unplug(touch.device);
            ports.rescan();
            midi->plug(touch.device);
        }
        ports.rescan();
        // The result is ignored; the call is here to overlap with delivery and rescans.
        ports.send(PortRole::Private, Bytes{0xB0, 0x23, 0x7F});
    }
    ports.close();
    // Set after close has returned, so a callback that sees it true ran too late.
    closed = true;
    // The feeder is still running, which gives a late delivery time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    // The thread uses locals of this test and must end before they go out of scope.
    feeder.join();
    EXPECT_FALSE(deliveredAfterClose);
}

} // namespace
} // namespace ostrel
