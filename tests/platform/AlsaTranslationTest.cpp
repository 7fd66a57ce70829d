/*
 * These tests pin down the ALSA translation layer without opening a sequencer: port identities are
 * packed into references and unpacked, entity names and endpoints are derived from hand-built
 * client and port descriptions, and event types are mapped to notifications. The codec tests send
 * MIDI bytes through one AlsaEventCodec in both directions, encoding them into sequencer events
 * and decoding each event back inside the encode callback. Where a test reuses one codec for
 * several inputs, state left by an earlier input would show up in a later result.
 */
#include "platform/AlsaTranslation.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(AlsaObjectRef, RoundTripsEveryKindAndRejectsForeignReferences) {
    // The ids cover the zero fields, large client and port numbers, and the highest generation the
    // mask admits, so a field spilling into its neighbour would break the comparison below.
    for (const AlsaObjectId id : {AlsaObjectId{AlsaObjectKind::Device, 0, 0, 0},
                                  AlsaObjectId{AlsaObjectKind::Entity, 191, 255, 1},
                                  AlsaObjectId{AlsaObjectKind::Source, 24, 1, alsaGenerationMask},
                                  AlsaObjectId{AlsaObjectKind::Destination, 24, 1, 7},
                                  AlsaObjectId{AlsaObjectKind::OutputPort, 255, 3, 4095}}) {
        const MidiObjectRef ref = alsaObjectRef(id);
        // Zero has to stay free because it decodes to no object; even the all-zero Device id must
        // therefore produce a nonzero reference.
        EXPECT_NE(ref, 0u);
        EXPECT_EQ(alsaObjectId(ref), id);
    }
    // The kind is part of the identity: one port that both sends and receives needs two distinct
    // references for the same client and port numbers.
    EXPECT_NE(alsaObjectRef({AlsaObjectKind::Source, 24, 1}),
              alsaObjectRef({AlsaObjectKind::Destination, 24, 1}));
    EXPECT_NE(alsaObjectRef({AlsaObjectKind::Source, 24, 1, 1}),
              alsaObjectRef({AlsaObjectKind::Source, 24, 1, 2}))
        << "a port back under its old numbers is another object";
    // With a mask of all ones in its low bits, mask + 1 wraps to 0 and mask + 2 to 1, which is the
    // generation expected back.
    EXPECT_EQ(alsaObjectId(alsaObjectRef({AlsaObjectKind::Source, 24, 1, alsaGenerationMask + 2})),
              (AlsaObjectId{AlsaObjectKind::Source, 24, 1, 1}))
        << "the generation wraps without touching the kind or the address";
    EXPECT_EQ(alsaObjectId(0), std::nullopt);
    // A nonzero value can be foreign as well, so decoding must check more than whether the
    // reference is zero.
    EXPECT_EQ(alsaObjectId(0x1FFF1801), std::nullopt);
}

// The kernel names a USB MIDI port after its device and cable ("MPC Touch MIDI 1"), or, in newer
// kernels, after the device's own jack names; the Touch must be recognisable either way.
TEST(AlsaEntityName, TellsTheTouchsCablesApartWhenTheKernelNamesThemGenerically) {
    struct Case {
        const char* what;
        AlsaClientInfo client;
        std::vector<std::string> expected;
    };
    // Numbers the ports from 0 in list order, so the position of a name in a case is also its port
    // number.
    const auto ports = [](std::vector<std::string> names) {
        std::vector<AlsaPortInfo> list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.push_back({.port = static_cast<int>(i), .name = names[i]});
        }
        return list;
    };
    const std::vector<Case> cases = {
        {"generic names",
         {0, "MPC Touch", ports({"MPC Touch MIDI 1", "MPC Touch MIDI 2", "MPC Touch MIDI 3"})},
         {"MPC Touch Public", "MPC Touch Private", "MPC Touch MIDI Port"}},
        {"the device's own names",
         {0, "MPC Touch", ports({"MPC Touch Public", "MPC Touch Private", "MPC Touch MIDI"})},
         {"MPC Touch Public", "MPC Touch Private", "MPC Touch MIDI"}},
        {"one own name is enough to keep them all",
         {0, "MPC Touch", ports({"MPC Touch MIDI 1", "private", "MPC Touch MIDI 3"})},
         {"MPC Touch MIDI 1", "private", "MPC Touch MIDI 3"}},
        {"any letter case, and a fourth cable keeps its name",
         {0, "Akai mpc touch", ports({"a", "b", "c", "d"})},
         {"Akai mpc touch Public", "Akai mpc touch Private", "Akai mpc touch MIDI Port", "d"}},
        {"another device", {0, "MPC Studio", ports({"MPC Studio MIDI 1"})}, {"MPC Studio MIDI 1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const AlsaPortInfo& port : c.client.ports) {
            // The whole client is passed with each port because the choice depends on its
            // siblings: a single name of the device's own, such as "private", stops the renaming
            // of all three.
            names.push_back(alsaEntityName(c.client, port));
        }
        EXPECT_EQ(names, c.expected) << c.what;
    }
    // Here port 1 sits at list index 0. Naming by index would give "MPC Touch Public"; naming by
    // port number gives the Private cable.
    const AlsaClientInfo numbered{0, "MPC Touch", {{.port = 1, .name = "MPC Touch MIDI 2"}}};
    EXPECT_EQ(alsaEntityName(numbered, numbered.ports[0]), "MPC Touch Private")
        << "the port number is the cable, whatever ports are listed";
}

TEST(AlsaPortEndpoints, NeedsSubscriptionRightsAndReadsNoExportAsPrivate) {
    struct Case {
        unsigned int caps;
        AlsaPortEndpoints expected;
    };
    // Each direction takes two bits, the access right and the right to subscribe. The cases with a
    // bare READ or WRITE expect no endpoint at all, since other clients could not connect to such
    // a port.
    const unsigned int read = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const unsigned int write = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const std::vector<Case> cases = {
        {read | write | SND_SEQ_PORT_CAP_DUPLEX, {true, true, false}},
        {read, {true, false, false}},
        {write, {false, true, false}},
        {SND_SEQ_PORT_CAP_READ, {false, false, false}},
        {SND_SEQ_PORT_CAP_WRITE, {false, false, false}},
        {write | SND_SEQ_PORT_CAP_NO_EXPORT, {false, true, true}},
    };
    for (const Case& c : cases) {
        // The capability bits are printed as a number on failure, since the cases carry no names.
        EXPECT_EQ(alsaPortEndpoints(c.caps), c.expected) << c.caps;
    }
}

TEST(AlsaNotification, MapsAnnouncements) {
    // Clients and ports coming or going alter the set of objects, while a CHANGE event only alters
    // an existing one. Subscriptions and ordinary notes must yield no notification.
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_CLIENT_START), MidiNotification::SetupChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_CLIENT_EXIT), MidiNotification::SetupChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_PORT_START), MidiNotification::SetupChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_PORT_EXIT), MidiNotification::SetupChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_CLIENT_CHANGE), MidiNotification::PropertyChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_PORT_CHANGE), MidiNotification::PropertyChanged);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_PORT_SUBSCRIBED), std::nullopt);
    EXPECT_EQ(alsaNotification(SND_SEQ_EVENT_NOTEON), std::nullopt);
}

// Encodes the bytes and decodes each event while it is valid, with a decode buffer of the
// given size; also says whether the bytes ended on a complete message.
struct RoundTrip {
    std::vector<Bytes> messages;
    std::vector<int> types;
    bool complete = false;
};

RoundTrip roundTrip(AlsaEventCodec& codec, const Bytes& bytes, std::size_t room = 64) {
    RoundTrip result;
    // Decoding happens inside the callback because the event is only valid there; the bytes and
    // the type are copied out so that the result can outlive it.
    result.complete = codec.encode(bytes, [&](const snd_seq_event_t& event) {
        Bytes buffer(room);
        const std::span<const std::uint8_t> decoded = codec.decode(event, buffer);
        // An event that decodes to nothing still adds an empty entry, which keeps messages and
        // types the same length and lets a test tell "one event, no bytes" from "no event".
        result.messages.emplace_back(decoded.begin(), decoded.end());
        result.types.push_back(event.type);
    });
    return result;
}

TEST(AlsaEventCodec, EveryMessageSurvivesTheRoundTripWithItsOwnStatus) {
    AlsaEventCodec codec;
    // The first two messages share status 0x90, so a decoder using running status would drop that
    // byte from the second. The second also has velocity 0 and must not come back as a 0x80
    // note-off.
    const std::vector<Bytes> messages = {
        {0x90, 0x3C, 0x7F},
        {0x90, 0x3C, 0x00},
        {0x80, 0x3C, 0x40},
        {0xB0, 0x23, 0x7F},
        {0xB0, 0x23, 0x00},
        {0xA9, 0x24, 0x10},
        {0xC0, 0x05},
        {0xD3, 0x40},
        {0xE0, 0x00, 0x40},
        {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7},
        {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x00, 0x7F, 0x00, 0x00, 0xF7},
    };
    for (const Bytes& message : messages) {
        const RoundTrip result = roundTrip(codec, message);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.messages, std::vector<Bytes>{message});
    }
}

TEST(AlsaEventCodec, EncodesEachMessageOfARunAndRejectsAnIncompleteEnd) {
    AlsaEventCodec codec;
    // Six bytes hold two complete three-byte messages, so the callback runs twice and the input
    // ends on a message boundary.
    const RoundTrip run = roundTrip(codec, {0x90, 0x3C, 0x7F, 0x90, 0x3E, 0x7F});
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.messages, (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x7F}}));

    const RoundTrip cut = roundTrip(codec, {0x90, 0x3C});
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(cut.messages.empty());
    // This uses the same codec as the cut note-on, so a leftover 0x90 0x3C would have a chance to
    // disturb the controller message.
    const RoundTrip next = roundTrip(codec, {0xB0, 0x23, 0x7F});
    EXPECT_EQ(next.types, std::vector<int>{SND_SEQ_EVENT_CONTROLLER})
        << "the cut message left nothing behind";
}

TEST(AlsaEventCodec, DecodesAnnouncementsAndOversizedEventsToNothing) {
    AlsaEventCodec codec;
    snd_seq_event_t announcement{};
    announcement.type = SND_SEQ_EVENT_PORT_START;
    Bytes buffer(64);
    EXPECT_TRUE(codec.decode(announcement, buffer).empty());
    // The five-byte SysEx is encoded as one event but cannot fit in three bytes of room. The
    // expected result is one empty message, not the first three bytes.
    EXPECT_EQ(roundTrip(codec, {0xF0, 0x01, 0x02, 0x03, 0xF7}, 3).messages,
              std::vector<Bytes>{Bytes{}});
}

} // namespace
} // namespace ostrel
