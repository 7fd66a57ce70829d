/*
 * Holds the sequencer's clients and ports in maps and answers object queries from them. Changes
 * come in through update, removePort and replace, which finish by rebuilding the flat source and
 * device lists that the index queries use. Queries that take a reference go through client() or
 * port(), which decode it and compare its generation with the held one, so an outdated reference
 * finds nothing. The generation counters outlive the objects they were given to. Pointers returned
 * by the two lookups point into the maps and last only until the next change.
 */
#include "platform/AlsaSnapshot.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

namespace ostrel {

namespace {

// An index outside the list gives a value-initialized T, which for references is the 0 that means
// no object.
template <typename T> T at(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[index] : T{};
}

// The kinds that name a client:port held here. Input and output ports also carry a port number but
// belong to sessions, so port() must turn them away.
bool isPort(AlsaObjectKind kind) {
    return kind == AlsaObjectKind::Entity || kind == AlsaObjectKind::Source ||
           kind == AlsaObjectKind::Destination;
}

} // namespace

// A number not seen before starts from 0, so its first generation is 1. After 8191 (0x1FFF) the
// mask wraps it to 0, which keeps it within the 13 bits a reference has for it.
unsigned int AlsaSnapshot::nextClientGeneration(int client) {
    return clientGenerations_[client] = (clientGenerations_[client] + 1) & alsaGenerationMask;
}

// Counted per client and port pair, independently of the client's own generation.
unsigned int AlsaSnapshot::nextPortGeneration(int client, int port) {
    unsigned int& last = portGenerations_[{client, port}];
    return last = (last + 1) & alsaGenerationMask;
}

void AlsaSnapshot::update(int client, const std::optional<AlsaClientInfo>& now) {
    if (client == SND_SEQ_CLIENT_SYSTEM) {
        return;
    }
    if (!now) {
        // The ports go with the client, but the counters stay, so a client returning under this
        // number gets the next generation.
        clients_.erase(client);
        rebuildLists();
        return;
    }
    // try_emplace leaves a client that is already held untouched, so its generation and the device
    // references built from it survive.
    auto [entry, added] = clients_.try_emplace(client);
    Client& held = entry->second;
    if (added) {
        held.generation = nextClientGeneration(client);
    }
    held.name = now->name;
    // Built beside the old map, which is still needed to look up generations. Ports missing from
    // the new state drop out when the map is replaced below.
    std::map<int, Port> ports;
    for (const AlsaPortInfo& info : now->ports) {
        const AlsaPortEndpoints endpoints = alsaPortEndpoints(info.capability);
        // A port that loses both roles is dropped here like one that has gone, so it comes back
        // with a new generation if it regains one.
        if (!endpoints.source && !endpoints.destination) {
            continue;
        }
        const auto before = held.ports.find(info.port);
        ports[info.port] = {.name = info.name,
                            .entityName = alsaEntityName(*now, info),
                            .endpoints = endpoints,
                            .generation = before != held.ports.end()
                                              ? before->second.generation
                                              : nextPortGeneration(client, info.port)};
    }
    held.ports = std::move(ports);
    rebuildLists();
}

void AlsaSnapshot::removePort(int client, int port) {
    const auto held = clients_.find(client);
    // The client stays held even when its last port goes; rebuildLists then leaves it out of the
    // devices.
    if (held != clients_.end() && held->second.ports.erase(port) > 0) {
        rebuildLists();
    }
}

void AlsaSnapshot::replace(const std::vector<AlsaClientInfo>& clients, bool renew) {
    std::set<int> present;
    for (const AlsaClientInfo& info : clients) {
        present.insert(info.client);
    }
    // With renew everything is erased, so update below sees each client and port as new: a port at
    // generation 4 moves to 5. Without it, 4 is kept and only clients missing from the new state
    // go.
    std::erase_if(clients_,
                  [&](const auto& entry) { return renew || !present.contains(entry.first); });
    for (const AlsaClientInfo& info : clients) {
        update(info.client, info);
    }
    // update rebuilds as well, but it may not run at all: when the new state is empty, this call
    // is what clears the erased clients from the lists.
    rebuildLists();
}

// Walking the maps puts devices in order of client number and sources in order of client, then
// port number. An index is therefore a position that can shift with any change, while a reference
// does not.
void AlsaSnapshot::rebuildLists() {
    sources_.clear();
    devices_.clear();
    for (const auto& [number, client] : clients_) {
        // A client with no source or destination is not listed as a device.
        if (client.ports.empty()) {
            continue;
        }
        devices_.push_back(alsaObjectRef(
            {.kind = AlsaObjectKind::Device, .client = number, .generation = client.generation}));
        for (const auto& [portNumber, port] : client.ports) {
            if (port.endpoints.source) {
                sources_.push_back(alsaObjectRef({.kind = AlsaObjectKind::Source,
                                                  .client = number,
                                                  .port = portNumber,
                                                  .generation = port.generation}));
            }
        }
    }
}

const AlsaSnapshot::Client* AlsaSnapshot::client(MidiObjectRef ref, AlsaObjectKind kind) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    if (!id || id->kind != kind) {
        return nullptr;
    }
    const auto held = clients_.find(id->client);
    return held != clients_.end() && held->second.generation == id->generation ? &held->second
                                                                               : nullptr;
}

// Compares the port's own generation, not the client's. That is enough, because erasing a client
// discards its ports and they are numbered anew when it returns.
const AlsaSnapshot::Port* AlsaSnapshot::port(MidiObjectRef ref) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    if (!id || !isPort(id->kind)) {
        return nullptr;
    }
    const auto held = clients_.find(id->client);
    if (held == clients_.end()) {
        return nullptr;
    }
    const auto found = held->second.ports.find(id->port);
    if (found == held->second.ports.end() || found->second.generation != id->generation) {
        return nullptr;
    }
    // A source reference stops resolving once its port can no longer be read from, while the
    // entity reference to the same port still resolves.
    const AlsaPortEndpoints& offers = found->second.endpoints;
    const bool offered = id->kind == AlsaObjectKind::Entity ||
                         (id->kind == AlsaObjectKind::Source ? offers.source : offers.destination);
    return offered ? &found->second : nullptr;
}

// Serves entities, sources and destinations only: port() rejects other kinds, so asking for a
// Device gives nullopt even when the device is present.
std::optional<AlsaObjectId> AlsaSnapshot::current(MidiObjectRef ref, AlsaObjectKind kind) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    return id && id->kind == kind && port(ref) != nullptr ? id : std::nullopt;
}

int AlsaSnapshot::numberOfSources() const {
    return static_cast<int>(sources_.size());
}

MidiEndpointRef AlsaSnapshot::source(int index) const {
    return at(sources_, index);
}

int AlsaSnapshot::numberOfDevices() const {
    return static_cast<int>(devices_.size());
}

MidiDeviceRef AlsaSnapshot::device(int index) const {
    return at(devices_, index);
}

int AlsaSnapshot::numberOfEntities(MidiDeviceRef device) const {
    const Client* held = client(device, AlsaObjectKind::Device);
    return held != nullptr ? static_cast<int>(held->ports.size()) : 0;
}

// The index is a position among the held ports, not a port number: with ports 0 and 2 held, index
// 1 gives port 2.
MidiEntityRef AlsaSnapshot::entity(MidiDeviceRef device, int index) const {
    const Client* held = client(device, AlsaObjectKind::Device);
    if (held == nullptr || index < 0 || static_cast<std::size_t>(index) >= held->ports.size()) {
        return 0;
    }
    // std::next must not run past the end of the map, which the range check above guarantees.
    const auto& [number, port] = *std::next(held->ports.begin(), index);
    return alsaObjectRef({.kind = AlsaObjectKind::Entity,
                          .client = alsaObjectId(device)->client,
                          .port = number,
                          .generation = port.generation});
}

// An ALSA port is at most one source and one destination of its entity.
MidiEndpointRef AlsaSnapshot::endpointOf(MidiEntityRef entity, int index,
                                         AlsaObjectKind kind) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(entity);
    const Port* held = id && id->kind == AlsaObjectKind::Entity ? port(entity) : nullptr;
    if (held == nullptr || index != 0 ||
        !(kind == AlsaObjectKind::Source ? held->endpoints.source : held->endpoints.destination)) {
        return 0;
    }
    // Differs from the entity's reference only in its kind, which is why endpointEntity can go
    // back by swapping the kind again.
    return alsaObjectRef(
        {.kind = kind, .client = id->client, .port = id->port, .generation = id->generation});
}

// Asks for the first source and counts it if there is one, so the count cannot disagree with what
// source() returns.
int AlsaSnapshot::numberOfSources(MidiEntityRef entity) const {
    return endpointOf(entity, 0, AlsaObjectKind::Source) != 0 ? 1 : 0;
}

MidiEndpointRef AlsaSnapshot::source(MidiEntityRef entity, int index) const {
    return endpointOf(entity, index, AlsaObjectKind::Source);
}

int AlsaSnapshot::numberOfDestinations(MidiEntityRef entity) const {
    return endpointOf(entity, 0, AlsaObjectKind::Destination) != 0 ? 1 : 0;
}

MidiEndpointRef AlsaSnapshot::destination(MidiEntityRef entity, int index) const {
    return endpointOf(entity, index, AlsaObjectKind::Destination);
}

// On failure the output is left unwritten.
MidiStatus AlsaSnapshot::endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(endpoint);
    if (entity == nullptr || !id ||
        (id->kind != AlsaObjectKind::Source && id->kind != AlsaObjectKind::Destination) ||
        port(endpoint) == nullptr) {
        return midiInvalidObject;
    }
    *entity = alsaObjectRef({.kind = AlsaObjectKind::Entity,
                             .client = id->client,
                             .port = id->port,
                             .generation = id->generation});
    return midiNoError;
}

MidiStatus AlsaSnapshot::entityDevice(MidiEntityRef entity, MidiDeviceRef* device) const {
    const std::optional<AlsaObjectId> id = alsaObjectId(entity);
    // port() succeeding also proves that the client is held, so the at() below cannot throw. The
    // device's generation has to come from the client, since the entity's reference carries the
    // port's.
    if (device == nullptr || !id || id->kind != AlsaObjectKind::Entity || port(entity) == nullptr) {
        return midiInvalidObject;
    }
    *device = alsaObjectRef({.kind = AlsaObjectKind::Device,
                             .client = id->client,
                             .generation = clients_.at(id->client).generation});
    return midiNoError;
}

MidiStatus AlsaSnapshot::name(MidiObjectRef object, char* buffer, std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) {
        return midiInvalidObject;
    }
    // From here on the buffer is a valid string, empty if the object turns out not to exist.
    buffer[0] = '\0';
    const std::string* text = nullptr;
    if (const Client* held = client(object, AlsaObjectKind::Device)) {
        text = &held->name;
    } else if (const Port* held = port(object)) {
        // An entity answers with its derived name, its source and destination with the port's own.
        text =
            alsaObjectId(object)->kind == AlsaObjectKind::Entity ? &held->entityName : &held->name;
    }
    if (text == nullptr) {
        return midiInvalidObject;
    }
    // Longer names are cut to leave room for the terminator: a capacity of 8 turns "MPC Touch"
    // into "MPC Tou". The capacity is at least 1 here, so the subtraction cannot wrap.
    const std::size_t length = std::min(text->size(), capacity - 1);
    std::memcpy(buffer, text->data(), length);
    buffer[length] = '\0';
    return midiNoError;
}

MidiStatus AlsaSnapshot::integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                                         std::int32_t* value) const {
    if (value == nullptr) {
        return midiInvalidObject;
    }
    // Offline is answered for devices only; any other property is looked up on a port below.
    if (property == MidiIntegerProperty::Offline) {
        // A sequencer client exists only while its device is there: present means online.
        const Client* held = client(object, AlsaObjectKind::Device);
        // Matches rebuildLists: a client without usable ports is not presented as a device, so it
        // has no online state either.
        if (held == nullptr || held->ports.empty()) {
            return midiInvalidObject;
        }
        *value = 0;
        return midiNoError;
    }
    const Port* held = port(object);
    if (held == nullptr) {
        return midiInvalidObject;
    }
    *value = held->endpoints.isPrivate ? 1 : 0;
    return midiNoError;
}

} // namespace ostrel
