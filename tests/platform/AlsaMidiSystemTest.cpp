#include "platform/AlsaMidiSystem.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* sequencer = "/dev/snd/seq";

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
};

// A second sequencer client stands in for the Touch: it is found as a device, hears what is sent
// to its port, and what it sends reaches the input port with the connection's context.
TEST(AlsaMidiSystem, FindsSendsToAndHearsASequencerClient) {
    if (!haveSequencer()) {
        GTEST_SKIP() << "no ALSA sequencer (" << sequencer << ") on this machine";
    }
    snd_seq_t* fake = nullptr;
    ASSERT_GE(snd_seq_open(&fake, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
    snd_seq_set_client_name(fake, "Ostrel Test Touch");
    const int fakePort =
        snd_seq_create_simple_port(fake, "Ostrel Test Public",
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(fakePort, 0);

    AlsaMidiSystem system;
    MidiDeviceRef device = 0;
    char name[64];
    for (int i = 0; i < system.numberOfDevices() && device == 0; ++i) {
        if (system.name(system.device(i), name, sizeof name) == midiNoError &&
            std::string(name) == "Ostrel Test Touch") {
            device = system.device(i);
        }
    }
    ASSERT_NE(device, 0u);
    ASSERT_EQ(system.numberOfEntities(device), 1);
    const MidiEntityRef entity = system.entity(device, 0);
    ASSERT_EQ(system.name(entity, name, sizeof name), midiNoError);
    EXPECT_EQ(std::string(name), "Ostrel Test Public");
    ASSERT_EQ(system.numberOfSources(entity), 1);
    ASSERT_EQ(system.numberOfDestinations(entity), 1);
    const MidiEndpointRef source = system.source(entity, 0);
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

    const Bytes sysex = {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7};
    ASSERT_EQ(system.send(out, system.destination(entity, 0), sysex), midiNoError);
    snd_seq_event_t* event = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return snd_seq_event_input(fake, &event) >= 0 && event != nullptr; }));
    EXPECT_EQ(event->type, SND_SEQ_EVENT_SYSEX);
    const auto* data = static_cast<const std::uint8_t*>(event->data.ext.ptr);
    EXPECT_EQ(Bytes(data, data + event->data.ext.len), sysex);

    snd_seq_event_t note{};
    snd_seq_ev_clear(&note);
    snd_seq_ev_set_noteon(&note, 0, 0x3C, 0x7F);
    snd_seq_ev_set_source(&note, fakePort);
    snd_seq_ev_set_subs(&note);
    snd_seq_ev_set_direct(&note);
    ASSERT_GE(snd_seq_event_output_direct(fake, &note), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(heard.lock);
        return !heard.packets.empty();
    }));
    {
        std::lock_guard guard(heard.lock);
        EXPECT_EQ(heard.packets.front(), (Bytes{0x90, 0x3C, 0x7F}));
        EXPECT_EQ(heard.contexts.front(), &context);
    }
    EXPECT_EQ(system.portDisconnectSource(in, source), midiNoError);
    EXPECT_EQ(system.clientDispose(client), midiNoError);
    snd_seq_close(fake);
}

} // namespace
} // namespace ostrel
