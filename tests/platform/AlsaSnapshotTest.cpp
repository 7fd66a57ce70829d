/*
 * Checks how a snapshot presents sequencer clients and ports as devices, entities and endpoints,
 * using made-up clients instead of a sequencer. Tests fill it with a full list through replace, or
 * piece by piece through update and removePort, and then compare the references it hands out. A
 * reference stands for one particular appearance of a port, not just for its numbers: rereading a
 * port that stayed keeps it, while a port that went away and came back gets a new one and the old
 * one resolves to nothing.
 */
#include "platform/AlsaSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Refs = std::vector<MidiObjectRef>;

// Both bits are needed: the port can be read, and other clients may subscribe to it. A port with
// the plain capability alone, such as "Ostrel input" below, gives no endpoint.
constexpr unsigned int readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned int duplex = readable | writable;

// A Touch as a USB kernel client whose ports the kernel names generically.
AlsaClientInfo touch(int client = 24) {
    return {client,
            "MPC Touch",
            {{0, "MPC Touch MIDI 1", duplex},
             {1, "MPC Touch MIDI 2", duplex},
             {2, "MPC Touch MIDI 3", duplex}}};
}

// Turns a failed lookup into text, so a single comparison checks both that the reference is valid
// and what it names.
std::string nameOf(const AlsaSnapshot& snapshot, MidiObjectRef ref) {
    char buffer[64];
    return snapshot.name(ref, buffer, sizeof buffer) == midiNoError ? buffer : "<invalid>";
}

// Keeps the snapshot's order, so comparing two of these lists checks order as well as identity.
Refs sources(const AlsaSnapshot& snapshot) {
    Refs refs;
    for (int i = 0; i < snapshot.numberOfSources(); ++i) {
        refs.push_back(snapshot.source(i));
    }
    return refs;
}

TEST(AlsaSnapshot, PresentsClientsAsDevicesAndTheirRoutablePortsAsEntities) {
    AlsaSnapshot snapshot;
    // Keys, client 130, is listed before the Touch, client 24, so the order expected below must
    // come from sorting by number.
    snapshot.replace(
        {{0, "System", {{0, "Timer", readable}, {1, "Announce", readable}}},
         {14, "Midi Through", {{0, "Midi Through Port-0", duplex}}},
         {128, "Ostrel", {{0, "Ostrel input", SND_SEQ_PORT_CAP_WRITE}}},
         {130,
          "Keys",
          {{0, "out", readable}, {1, "hidden", readable | SND_SEQ_PORT_CAP_NO_EXPORT}}},
         touch()},
        false);

    ASSERT_EQ(snapshot.numberOfDevices(), 3) << "no System client, no client without endpoints";
    EXPECT_EQ(nameOf(snapshot, snapshot.device(0)), "Midi Through");
    const MidiDeviceRef device = snapshot.device(1);
    EXPECT_EQ(nameOf(snapshot, device), "MPC Touch");
    EXPECT_EQ(nameOf(snapshot, snapshot.device(2)), "Keys");
    // An index past the end gives 0, the reference that names nothing.
    EXPECT_EQ(snapshot.device(3), 0u);

    ASSERT_EQ(snapshot.numberOfEntities(device), 3);
    const MidiEntityRef privateEntity = snapshot.entity(device, 1);
    // The entity gets a name for its role, although the port itself is called "MPC Touch MIDI 2".
    EXPECT_EQ(nameOf(snapshot, privateEntity), "MPC Touch Private");
    ASSERT_EQ(snapshot.numberOfSources(privateEntity), 1);
    ASSERT_EQ(snapshot.numberOfDestinations(privateEntity), 1);
    const MidiEndpointRef source = snapshot.source(privateEntity, 0);
    EXPECT_EQ(nameOf(snapshot, source), "MPC Touch MIDI 2") << "an endpoint keeps its own name";
    EXPECT_EQ(snapshot.source(privateEntity, 1), 0u);
    MidiEntityRef owner = 0;
    MidiDeviceRef ownerDevice = 0;
    ASSERT_EQ(snapshot.endpointEntity(source, &owner), midiNoError);
    EXPECT_EQ(owner, privateEntity);
    ASSERT_EQ(snapshot.entityDevice(owner, &ownerDevice), midiNoError);
    EXPECT_EQ(ownerDevice, device);

    const Refs all = sources(snapshot);
    ASSERT_EQ(all.size(), 6u) << "Midi Through, three Touch ports, Keys out and hidden";
    // Index 0 is Midi Through and 1 to 3 are the Touch's ports, so 2 is its second port, the one
    // looked up through the entity above.
    EXPECT_EQ(all[2], source) << "clients in number order, ports in number order";

    // Starts at -1 so that the 0 expected next must really have been written.
    std::int32_t value = -1;
    EXPECT_EQ(snapshot.integerProperty(device, MidiIntegerProperty::Offline, &value), midiNoError);
    EXPECT_EQ(value, 0);
    // Index 5 is the last port of Keys, the one marked NO_EXPORT.
    EXPECT_EQ(snapshot.integerProperty(all[5], MidiIntegerProperty::Private, &value), midiNoError);
    EXPECT_EQ(value, 1) << "a port others may not route to counts as private";
}

TEST(AlsaSnapshot, ARereadKeepsReferencesAndAReplugGivesNewOnes) {
    AlsaSnapshot snapshot;
    snapshot.update(24, touch());
    snapshot.update(14, AlsaClientInfo{14, "Midi Through", {{0, "Midi Through Port-0", duplex}}});
    const Refs before = sources(snapshot);
    // Index 1 is the Touch although it was added first, because client 14 sorts before 24.
    const MidiDeviceRef device = snapshot.device(1);

    snapshot.update(24, touch());
    EXPECT_EQ(sources(snapshot), before) << "a change notice about a client that stayed";

    // Unplugged and plugged back before the announcements are read: same numbers, new objects.
    snapshot.update(24, std::nullopt);
    EXPECT_EQ(snapshot.numberOfSources(), 1);
    snapshot.update(24, touch());
    const Refs after = sources(snapshot);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]) << "Midi Through was not replugged";
    // Starts at 1 to skip Midi Through, which kept its reference.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NE(after[i], before[i]);
        EXPECT_EQ(nameOf(snapshot, before[i]), "<invalid>") << "the old port is gone";
        EXPECT_EQ(snapshot.current(before[i], AlsaObjectKind::Source), std::nullopt);
        EXPECT_NE(snapshot.current(after[i], AlsaObjectKind::Source), std::nullopt);
    }
    EXPECT_NE(snapshot.device(1), device);
    // The old device reference is not redirected to the new device with the same number; it simply
    // has no entities.
    EXPECT_EQ(snapshot.numberOfEntities(device), 0);
}

TEST(AlsaSnapshot, APortThatExitedIsNewWhenItComesBackAndItsSiblingsStay) {
    AlsaSnapshot snapshot;
    snapshot.update(24, touch());
    const Refs before = sources(snapshot);
    snapshot.removePort(24, 0);
    EXPECT_EQ(snapshot.numberOfSources(), 2);
    // The update lists all three ports, but only port 0 had been removed, so identity is tracked
    // per port and not per client.
    snapshot.update(24, touch());
    const Refs after = sources(snapshot);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
}

TEST(AlsaSnapshot, AFullRereadDropsWhatIsGoneAndRenewsEverythingAfterLostNotices) {
    AlsaSnapshot snapshot;
    snapshot.replace({touch(24), touch(28)}, false);
    const Refs first = sources(snapshot);
    snapshot.replace({touch(24)}, false);
    // Client 28 is gone and the first three references, those of client 24, are unchanged.
    EXPECT_EQ(sources(snapshot), Refs(first.begin(), first.begin() + 3));

    // The list is the same as before; the flag alone makes the references new. After lost notices
    // a replug could have gone unseen, so old references can no longer be relied on.
    snapshot.replace({touch(24)}, true);
    const Refs renewed = sources(snapshot);
    ASSERT_EQ(renewed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(renewed[i], first[i]);
    }
}

TEST(AlsaSnapshot, ForeignAndMismatchedReferencesNameNothing) {
    AlsaSnapshot snapshot;
    snapshot.update(130, AlsaClientInfo{130, "Keys", {{0, "out", readable}}});
    const MidiEndpointRef source = snapshot.source(0);
    const std::optional<AlsaObjectId> id = alsaObjectId(source);
    ASSERT_TRUE(id.has_value());
    // Takes a real source reference and changes its kind alone, keeping client, port and
    // generation. It is well formed, but the port is not writable, so it must not resolve.
    const MidiObjectRef asDestination =
        alsaObjectRef({AlsaObjectKind::Destination, id->client, id->port, id->generation});
    EXPECT_EQ(snapshot.current(asDestination, AlsaObjectKind::Destination), std::nullopt)
        << "a port that cannot be written to is no destination";
    EXPECT_EQ(snapshot.current(source, AlsaObjectKind::Destination), std::nullopt);
    char buffer[8];
    EXPECT_EQ(snapshot.name(12345, buffer, sizeof buffer), midiInvalidObject);
    EXPECT_EQ(snapshot.numberOfEntities(source), 0);
    MidiDeviceRef device = 0;
    // A source passed where an entity is expected is refused, although the source itself is valid.
    EXPECT_EQ(snapshot.entityDevice(source, &device), midiInvalidObject);
}

} // namespace
} // namespace ostrel
