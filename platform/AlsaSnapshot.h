#pragma once

#include "platform/AlsaTranslation.h"
#include "platform/MidiSystem.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

// The sequencer's clients and ports as the MIDI object model presents them, kept in memory so
// that the many queries of one discovery scan cost no sequencer calls. The owner feeds it what the
// sequencer says after each announcement; this class never talks to a sequencer and is not
// thread-safe on its own.
//
// References carry the generation of what they name: a client or port that reappears under its old
// numbers is a new object, and the references to its predecessor no longer resolve.
class AlsaSnapshot {
public:
    // Sets a client to what the sequencer holds now; nullopt removes it. Ports kept from before
    // keep their references; a port or client that was absent gets a new generation. The System
    // client (timer and announcements) is no device and is never held.
    void update(int client, const std::optional<AlsaClientInfo>& now);
    // Removes a port that has gone (the sequencer announced its exit): when it shows up again, it
    // is a new port even if it is back before the announcement is read.
    void removePort(int client, int port);
    // Replaces everything with the sequencer's whole state. With renew, every object gets a new
    // generation, because announcements were lost and anything may have been replaced unseen.
    void replace(const std::vector<AlsaClientInfo>& clients, bool renew);

    // The MidiSystem queries, answered from memory. Out-of-range indexes and references that do not
    // name a current object give 0 or midiInvalidObject.
    int numberOfSources() const;
    MidiEndpointRef source(int index) const;
    int numberOfDevices() const;
    MidiDeviceRef device(int index) const;
    int numberOfEntities(MidiDeviceRef device) const;
    MidiEntityRef entity(MidiDeviceRef device, int index) const;
    int numberOfSources(MidiEntityRef entity) const;
    MidiEndpointRef source(MidiEntityRef entity, int index) const;
    int numberOfDestinations(MidiEntityRef entity) const;
    MidiEndpointRef destination(MidiEntityRef entity, int index) const;
    MidiStatus endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) const;
    MidiStatus entityDevice(MidiEntityRef entity, MidiDeviceRef* device) const;
    MidiStatus name(MidiObjectRef object, char* buffer, std::size_t capacity) const;
    MidiStatus integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                               std::int32_t* value) const;

    // The sequencer address a reference names, when it is a current object of that kind (an entity,
    // or a port that offers the source or destination it is named as).
    std::optional<AlsaObjectId> current(MidiObjectRef ref, AlsaObjectKind kind) const;

private:
    struct Port {
        std::string name;
        std::string entityName;
        AlsaPortEndpoints endpoints;
        unsigned int generation = 0;
    };
    struct Client {
        std::string name;
        unsigned int generation = 0;
        std::map<int, Port> ports; // only ports that are a source or a destination
    };

    const Client* client(MidiObjectRef ref, AlsaObjectKind kind) const;
    const Port* port(MidiObjectRef ref) const;
    MidiEndpointRef endpointOf(MidiEntityRef entity, int index, AlsaObjectKind kind) const;
    unsigned int nextClientGeneration(int client);
    unsigned int nextPortGeneration(int client, int port);
    void rebuildLists();

    std::map<int, Client> clients_;
    // The last generation given to each client and port number, kept after they go.
    std::map<int, unsigned int> clientGenerations_;
    std::map<std::pair<int, int>, unsigned int> portGenerations_;
    std::vector<MidiEndpointRef> sources_;
    std::vector<MidiDeviceRef> devices_;
};

} // namespace ostrel
