/*
 * Simulates a MIDI system in memory: devices, entities, endpoints, clients and ports live in one
 * table keyed by number, while the caller plugs devices, feeds packets and reads back what was
 * sent. Clients see device, entity and endpoint refs that carry the device's plug-in generation,
 * and resolveLocked() checks it when such a ref comes back. lock_ guards the data; gate_ is held
 * while client callbacks run. Where both are needed gate_ is taken first, and callbacks run with
 * lock_ released.
 */
#include "platform/VirtualMidiSystem.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace ostrel {

namespace {

// An index outside the list gives T{}, which for refs is 0, the value for no object: index 2 of a
// two-element list answers 0.
template <typename T> T at(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[index] : T{};
}

int count(const std::vector<MidiObjectRef>& list) {
    return static_cast<int>(list.size());
}

} // namespace

// Expects lock_ to be held. Numbers count up and are not reused after a dispose. They have to stay
// below 1 << generationShift, because presentedLocked() puts the generation in the bits from there
// up.
MidiObjectRef VirtualMidiSystem::addLocked(Object object) {
    const MidiObjectRef ref = nextRef_++;
    objects_.emplace(ref, std::move(object));
    return ref;
}

// Takes the bare table key, so a presented ref has to pass through handle() or resolveLocked()
// first. An object of another kind counts as not found. The pointer may be used only while lock_
// is held.
const VirtualMidiSystem::Object* VirtualMidiSystem::find(MidiObjectRef ref, Kind kind) const {
    const auto it = objects_.find(ref);
    return it != objects_.end() && it->second.kind == kind ? &it->second : nullptr;
}

VirtualMidiSystem::Object* VirtualMidiSystem::find(MidiObjectRef ref, Kind kind) {
    // std::as_const picks the const overload; without it this would call itself without end.
    return const_cast<Object*>(std::as_const(*this).find(ref, kind));
}

// An endpoint is present while it is entity-less or its device is plugged.
bool VirtualMidiSystem::present(MidiEndpointRef endpoint) const {
    const auto it = objects_.find(endpoint);
    if (it == objects_.end()) {
        return false;
    }
    const Object* entity = find(it->second.parent, Kind::Entity);
    if (entity == nullptr) {
        return it->second.parent == 0;
    }
    const Object* device = find(entity->parent, Kind::Device);
    return device != nullptr && device->plugged;
}

// Walks up the parents: an endpoint leads to its entity, whose parent is the device. Clients,
// ports and virtual sources have no device and give 0, so they carry no generation.
MidiDeviceRef VirtualMidiSystem::ownerLocked(MidiObjectRef base) const {
    const auto it = objects_.find(base);
    if (it == objects_.end()) {
        return 0;
    }
    switch (it->second.kind) {
    case Kind::Device:
        return base;
    case Kind::Entity:
        return it->second.parent;
    case Kind::Source:
    case Kind::Destination:
        return ownerLocked(it->second.parent);
    default:
        return 0;
    }
}

// Turns a table key into the ref clients see. Entities and endpoints take the generation of their
// device, so a new plug-in changes the refs of the whole device. Key 5 with generation 2 becomes 5
// | 2 << generationShift; with generation 0 it stays 5.
MidiObjectRef VirtualMidiSystem::presentedLocked(MidiObjectRef base) const {
    const MidiDeviceRef owner = ownerLocked(base);
    const std::uint32_t generation = owner != 0 ? objects_.at(owner).generation : 0;
    return base == 0 ? 0 : base | generation << generationShift;
}

// Accepts a ref only if it equals what its key is presented as now: when a device moves from
// generation 2 to 3, refs handed out under 2 resolve to 0. Unplugging alone leaves the generation
// as it is, so refs still resolve until the next plug-in.
MidiObjectRef VirtualMidiSystem::resolveLocked(MidiObjectRef ref) const {
    const MidiObjectRef base = handle(ref);
    return presentedLocked(base) == ref ? base : 0;
}

// Follows key order, which is the order of creation. Indexes close up over unplugged devices: with
// the first of three unplugged, the second has index 0.
std::vector<MidiDeviceRef> VirtualMidiSystem::pluggedDevicesLocked() const {
    std::vector<MidiDeviceRef> devices;
    for (const auto& [ref, object] : objects_) {
        if (object.kind == Kind::Device && object.plugged) {
            devices.push_back(ref);
        }
    }
    return devices;
}

std::vector<MidiEndpointRef> VirtualMidiSystem::presentSourcesLocked() const {
    std::vector<MidiEndpointRef> sources;
    for (const auto& [ref, object] : objects_) {
        if (object.kind == Kind::Source && present(ref)) {
            sources.push_back(ref);
        }
    }
    return sources;
}

// Sends no notification; clients hear of the device at plug(). The answer is the bare key, which
// stays usable in the set-up calls across plug-ins.
MidiDeviceRef VirtualMidiSystem::addDevice(std::optional<std::string> name, bool offline) {
    std::lock_guard lock(lock_);
    return addLocked({.kind = Kind::Device, .name = std::move(name), .offline = offline});
}

MidiEntityRef VirtualMidiSystem::addEntity(MidiDeviceRef device, std::optional<std::string> name,
                                           bool isPrivate) {
    std::lock_guard lock(lock_);
    Object* owner = find(handle(device), Kind::Device);
    if (owner == nullptr) {
        return 0;
    }
    // std::map keeps element addresses stable across insertions, so owner stays valid.
    const MidiEntityRef ref = addLocked({.kind = Kind::Entity,
                                         .name = std::move(name),
                                         .parent = handle(device),
                                         .isPrivate = isPrivate});
    owner->entities.push_back(ref);
    return ref;
}

// Links the endpoint both ways: its parent leads up to the device for present() and ownerLocked(),
// and the entity's list gives the order that clients index. An unknown entity adds nothing and
// answers 0.
MidiEndpointRef VirtualMidiSystem::addEndpoint(Kind kind, MidiEntityRef entity,
                                               std::optional<std::string> name, bool isPrivate) {
    std::lock_guard lock(lock_);
    Object* owner = find(handle(entity), Kind::Entity);
    if (owner == nullptr) {
        return 0;
    }
    const MidiEndpointRef ref = addLocked(
        {.kind = kind, .name = std::move(name), .parent = handle(entity), .isPrivate = isPrivate});
    (kind == Kind::Source ? owner->sources : owner->destinations).push_back(ref);
    return ref;
}

MidiEndpointRef VirtualMidiSystem::addSource(MidiEntityRef entity, std::optional<std::string> name,
                                             bool isPrivate) {
    return addEndpoint(Kind::Source, entity, std::move(name), isPrivate);
}

MidiEndpointRef VirtualMidiSystem::addDestination(MidiEntityRef entity,
                                                  std::optional<std::string> name, bool isPrivate) {
    return addEndpoint(Kind::Destination, entity, std::move(name), isPrivate);
}

// The source belongs to no entity, so it is present at once and clients are told here. The inner
// block releases lock_ first, because notifyClients() takes gate_ and then lock_ itself.
MidiEndpointRef VirtualMidiSystem::addVirtualSource(std::optional<std::string> name) {
    MidiEndpointRef ref = 0;
    {
        std::lock_guard lock(lock_);
        ref = addLocked({.kind = Kind::Source, .name = std::move(name)});
    }
    notifyClients(MidiNotification::SetupChanged);
    return ref;
}

void VirtualMidiSystem::plug(MidiDeviceRef device) {
    {
        std::lock_guard lock(lock_);
        Object* object = find(handle(device), Kind::Device);
        // Plugging a device that is already plugged keeps its generation, and with it the refs
        // clients hold; the notification goes out regardless.
        if (object != nullptr && !object->plugged) {
            object->plugged = true;
            // Uses the count from before the increment: with plugs at 3 the generation is 3 &
            // generationLimit and plugs becomes 4.
            object->generation = object->plugs++ & generationLimit;
        }
    }
    notifyClients(MidiNotification::SetupChanged);
}

void VirtualMidiSystem::unplug(MidiDeviceRef device) {
    {
        // Waits for a feed() in progress on another thread, so no packet from this device is still
        // being delivered once its connections are gone.
        std::lock_guard gate(gate_);
        std::lock_guard lock(lock_);
        Object* object = find(handle(device), Kind::Device);
        if (object == nullptr) {
            return;
        }
        object->plugged = false;
        // plugged is cleared first because present() reads it. The next plug() does not restore
        // these connections; a client has to connect again with the new ref.
        std::erase_if(connections_, [this](const Connection& c) { return !present(c.source); });
    }
    notifyClients(MidiNotification::SetupChanged);
}

void VirtualMidiSystem::setOffline(MidiDeviceRef device, bool offline) {
    {
        std::lock_guard lock(lock_);
        if (Object* object = find(handle(device), Kind::Device)) {
            object->offline = offline;
        }
    }
    notifyClients(MidiNotification::PropertyChanged);
}

void VirtualMidiSystem::setPrivate(MidiObjectRef object, bool isPrivate) {
    {
        std::lock_guard lock(lock_);
        if (const auto it = objects_.find(handle(object)); it != objects_.end()) {
            it->second.isPrivate = isPrivate;
        }
    }
    notifyClients(MidiNotification::PropertyChanged);
}

// A failure stays on until it is switched off, so each such call in between fails; one call with
// false clears it.
void VirtualMidiSystem::setFailure(Failure call, bool failing) {
    std::lock_guard lock(lock_);
    if (failing) {
        failures_.insert(call);
    } else {
        failures_.erase(call);
    }
}

// Callers must not hold lock_, which comes after gate_. The targets are copied under lock_ and
// called after its release, so a callback can use methods that take only lock_. Holding gate_ to
// the end makes a clientDispose() on another thread wait for the callbacks.
void VirtualMidiSystem::notifyClients(MidiNotification message) {
    std::lock_guard gate(gate_);
    std::vector<std::pair<MidiNotifyProc, void*>> targets;
    {
        std::lock_guard lock(lock_);
        for (const auto& [ref, object] : objects_) {
            if (object.kind == Kind::Client && object.notify != nullptr) {
                targets.emplace_back(object.notify, object.refCon);
            }
        }
    }
    for (const auto& [notify, refCon] : targets) {
        notify(message, refCon);
    }
}

// Each connected port gets the packets as one list with the same time stamp. No check for a
// plugged device is needed: connecting requires one and unplug() drops the connections, so an
// unplugged source reaches nobody.
void VirtualMidiSystem::feed(MidiEndpointRef source, const std::vector<Bytes>& packets,
                             std::uint64_t timeStamp) {
    std::vector<MidiPacket> list;
    for (const Bytes& packet : packets) {
        list.push_back({.timeStamp = timeStamp, .data = packet});
    }
    std::lock_guard gate(gate_);
    // A copy, since a read callback may connect a source, which changes connections_.
    std::vector<std::tuple<MidiReadProc, void*, void*>> targets;
    {
        std::lock_guard lock(lock_);
        for (const Connection& connection : connections_) {
            const Object* port = find(connection.port, Kind::InputPort);
            if (connection.source == handle(source) && port != nullptr) {
                targets.emplace_back(port->read, port->refCon, connection.connRefCon);
            }
        }
    }
    for (const auto& [read, readRefCon, connRefCon] : targets) {
        read(list, readRefCon, connRefCon);
    }
}

void VirtualMidiSystem::feed(MidiEndpointRef source, const Bytes& packet, std::uint64_t timeStamp) {
    feed(source, std::vector<Bytes>{packet}, timeStamp);
}

std::vector<VirtualMidiSystem::Bytes> VirtualMidiSystem::sent(MidiEndpointRef destination) const {
    std::lock_guard lock(lock_);
    const auto it = sent_.find(handle(destination));
    return it == sent_.end() ? std::vector<Bytes>{} : it->second;
}

// Leaves an empty list behind, so each packet is returned by just one call, whereas sent() keeps
// them in place.
std::vector<VirtualMidiSystem::Bytes> VirtualMidiSystem::takeSent(MidiEndpointRef destination) {
    std::lock_guard lock(lock_);
    const auto it = sent_.find(handle(destination));
    return it == sent_.end() ? std::vector<Bytes>{} : std::exchange(it->second, {});
}

// Answers bare keys, one for each connection, so a source connected to two ports appears twice.
std::vector<MidiEndpointRef> VirtualMidiSystem::connectedSources() const {
    std::lock_guard lock(lock_);
    std::vector<MidiEndpointRef> sources;
    for (const Connection& connection : connections_) {
        sources.push_back(connection.source);
    }
    return sources;
}

int VirtualMidiSystem::disconnectCount() const {
    std::lock_guard lock(lock_);
    return disconnects_;
}

// Reaches 0 once the clients are disposed, as clientDispose() also removes their ports.
int VirtualMidiSystem::sessionObjectCount() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::ranges::count_if(objects_, [](const auto& entry) {
        const Kind kind = entry.second.kind;
        return kind == Kind::Client || kind == Kind::InputPort || kind == Kind::OutputPort;
    }));
}

int VirtualMidiSystem::numberOfSources() {
    std::lock_guard lock(lock_);
    return count(presentSourcesLocked());
}

MidiEndpointRef VirtualMidiSystem::source(int index) {
    std::lock_guard lock(lock_);
    return presentedLocked(at(presentSourcesLocked(), index));
}

int VirtualMidiSystem::numberOfDevices() {
    std::lock_guard lock(lock_);
    return count(pluggedDevicesLocked());
}

MidiDeviceRef VirtualMidiSystem::device(int index) {
    std::lock_guard lock(lock_);
    return presentedLocked(at(pluggedDevicesLocked(), index));
}

// A stale or unknown ref, or one of another kind, gives the shared empty list, so counts and
// indexed lookups answer 0. The reference can point into objects_ and must not be used after lock_
// is released.
const std::vector<MidiObjectRef>& VirtualMidiSystem::childrenLocked(MidiObjectRef parent, Kind kind,
                                                                    Children list) const {
    static const std::vector<MidiObjectRef> none;
    const Object* object = find(resolveLocked(parent), kind);
    return object != nullptr ? object->*list : none;
}

int VirtualMidiSystem::numberOfEntities(MidiDeviceRef device) {
    std::lock_guard lock(lock_);
    return count(childrenLocked(device, Kind::Device, &Object::entities));
}

MidiEntityRef VirtualMidiSystem::entity(MidiDeviceRef device, int index) {
    std::lock_guard lock(lock_);
    return presentedLocked(at(childrenLocked(device, Kind::Device, &Object::entities), index));
}

int VirtualMidiSystem::numberOfSources(MidiEntityRef entity) {
    std::lock_guard lock(lock_);
    return count(childrenLocked(entity, Kind::Entity, &Object::sources));
}

MidiEndpointRef VirtualMidiSystem::source(MidiEntityRef entity, int index) {
    std::lock_guard lock(lock_);
    return presentedLocked(at(childrenLocked(entity, Kind::Entity, &Object::sources), index));
}

int VirtualMidiSystem::numberOfDestinations(MidiEntityRef entity) {
    std::lock_guard lock(lock_);
    return count(childrenLocked(entity, Kind::Entity, &Object::destinations));
}

MidiEndpointRef VirtualMidiSystem::destination(MidiEntityRef entity, int index) {
    std::lock_guard lock(lock_);
    return presentedLocked(at(childrenLocked(entity, Kind::Entity, &Object::destinations), index));
}

MidiStatus VirtualMidiSystem::endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) {
    std::lock_guard lock(lock_);
    const MidiEndpointRef base = resolveLocked(endpoint);
    // find() matches one kind, so both kinds of endpoint are tried in turn. A virtual source
    // succeeds with entity 0.
    const Object* object = find(base, Kind::Source);
    object = object != nullptr ? object : find(base, Kind::Destination);
    if (object == nullptr || entity == nullptr) {
        return midiInvalidObject;
    }
    *entity = presentedLocked(object->parent);
    return midiNoError;
}

MidiStatus VirtualMidiSystem::entityDevice(MidiEntityRef entity, MidiDeviceRef* device) {
    std::lock_guard lock(lock_);
    const Object* object = find(resolveLocked(entity), Kind::Entity);
    if (object == nullptr || device == nullptr) {
        return midiInvalidObject;
    }
    *device = presentedLocked(object->parent);
    return midiNoError;
}

MidiStatus VirtualMidiSystem::name(MidiObjectRef object, char* buffer, std::size_t capacity) {
    std::lock_guard lock(lock_);
    if (buffer == nullptr || capacity == 0) {
        return midiInvalidObject;
    }
    // Emptied before the lookups, so a call that fails on them still leaves a terminated string.
    buffer[0] = '\0';
    const auto it = objects_.find(resolveLocked(object));
    if (it == objects_.end()) {
        return midiInvalidObject;
    }
    // Having no name differs from having an empty one, which succeeds with an empty buffer.
    if (!it->second.name) {
        return midiUnknownProperty;
    }
    const std::string& text = *it->second.name;
    // One byte is kept for the terminator: with capacity 4, "Piano" becomes "Pia", and the call
    // still answers midiNoError.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return midiNoError;
}

MidiStatus VirtualMidiSystem::integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                                              std::int32_t* value) {
    std::lock_guard lock(lock_);
    const auto it = objects_.find(resolveLocked(object));
    if (it == objects_.end() || value == nullptr) {
        return midiInvalidObject;
    }
    const Object& found = it->second;
    // Only devices have an offline state; the other branch answers isPrivate for any kind of
    // object.
    if (property == MidiIntegerProperty::Offline) {
        if (found.kind != Kind::Device) {
            return midiUnknownProperty;
        }
        *value = found.offline ? 1 : 0;
    } else {
        *value = found.isPrivate ? 1 : 0;
    }
    return midiNoError;
}

MidiStatus VirtualMidiSystem::clientCreate(const char* name, MidiNotifyProc notify,
                                           void* notifyRefCon, MidiClientRef* client) {
    std::lock_guard lock(lock_);
    if (client == nullptr || failures_.contains(Failure::ClientCreate)) {
        return midiServerUnavailable;
    }
    *client = addLocked({.kind = Kind::Client,
                         .name = name != nullptr ? std::optional<std::string>(name) : std::nullopt,
                         .notify = notify,
                         .refCon = notifyRefCon});
    return midiNoError;
}

// Taking gate_ waits for callbacks running on other threads. Once this returns to a caller outside
// a callback, the client and its ports get no more calls, so what their refCon pointers name may
// be freed.
MidiStatus VirtualMidiSystem::clientDispose(MidiClientRef client) {
    std::lock_guard gate(gate_);
    std::lock_guard lock(lock_);
    if (find(client, Kind::Client) == nullptr) {
        return midiInvalidObject;
    }
    for (auto it = objects_.begin(); it != objects_.end();) {
        const bool port = it->second.kind == Kind::InputPort || it->second.kind == Kind::OutputPort;
        if (port && it->second.parent == client) {
            dropConnectionsLocked(it->first, std::nullopt);
            it = objects_.erase(it);
        } else {
            ++it;
        }
    }
    objects_.erase(client);
    return midiNoError;
}

MidiStatus VirtualMidiSystem::inputPortCreate(MidiClientRef client, const char* name,
                                              MidiReadProc read, void* readRefCon,
                                              MidiPortRef* port) {
    std::lock_guard lock(lock_);
    // A null read is refused, which is why feed() can call a port's read unchecked.
    if (port == nullptr || read == nullptr || find(client, Kind::Client) == nullptr ||
        failures_.contains(Failure::InputPortCreate)) {
        return midiInvalidObject;
    }
    *port = addLocked({.kind = Kind::InputPort,
                       .name = name != nullptr ? std::optional<std::string>(name) : std::nullopt,
                       .parent = client,
                       .read = read,
                       .refCon = readRefCon});
    return midiNoError;
}

MidiStatus VirtualMidiSystem::outputPortCreate(MidiClientRef client, const char* name,
                                               MidiPortRef* port) {
    std::lock_guard lock(lock_);
    if (port == nullptr || find(client, Kind::Client) == nullptr ||
        failures_.contains(Failure::OutputPortCreate)) {
        return midiInvalidObject;
    }
    *port = addLocked({.kind = Kind::OutputPort,
                       .name = name != nullptr ? std::optional<std::string>(name) : std::nullopt,
                       .parent = client});
    return midiNoError;
}

MidiStatus VirtualMidiSystem::portDispose(MidiPortRef port) {
    std::lock_guard gate(gate_);
    std::lock_guard lock(lock_);
    if (find(port, Kind::InputPort) == nullptr && find(port, Kind::OutputPort) == nullptr) {
        return midiInvalidObject;
    }
    dropConnectionsLocked(port, std::nullopt);
    objects_.erase(port);
    return midiNoError;
}

MidiStatus VirtualMidiSystem::portConnectSource(MidiPortRef port, MidiEndpointRef source,
                                                void* connRefCon) {
    std::lock_guard lock(lock_);
    source = resolveLocked(source);
    // present() is asked as well, because refs to an unplugged device still resolve.
    if (find(port, Kind::InputPort) == nullptr || find(source, Kind::Source) == nullptr ||
        !present(source) || failures_.contains(Failure::ConnectSource)) {
        return midiInvalidObject;
    }
    // Connecting again only replaces the context, as a source is connected to a port at most once.
    const auto existing = std::ranges::find_if(
        connections_, [&](const Connection& c) { return c.port == port && c.source == source; });
    if (existing != connections_.end()) {
        existing->connRefCon = connRefCon;
    } else {
        connections_.push_back({port, source, connRefCon});
    }
    return midiNoError;
}

MidiStatus VirtualMidiSystem::portDisconnectSource(MidiPortRef port, MidiEndpointRef source) {
    std::lock_guard gate(gate_);
    std::lock_guard lock(lock_);
    // Counted before the checks, so a call that finds no connection counts too.
    ++disconnects_;
    // A reference to a device's earlier plug-in has no connection, whatever its successor has.
    source = resolveLocked(source);
    const auto before = connections_.size();
    dropConnectionsLocked(port, source);
    return connections_.size() < before ? midiNoError : midiInvalidObject;
}

// Without a source, all connections of the port go. A source of 0, as a stale ref resolves to, is
// still a given value and matches none.
void VirtualMidiSystem::dropConnectionsLocked(MidiPortRef port,
                                              std::optional<MidiEndpointRef> source) {
    std::erase_if(connections_, [&](const Connection& c) {
        return c.port == port && (!source || c.source == *source);
    });
}

MidiStatus VirtualMidiSystem::send(MidiPortRef port, MidiEndpointRef destination,
                                   std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(lock_);
    destination = resolveLocked(destination);
    if (find(port, Kind::OutputPort) == nullptr ||
        find(destination, Kind::Destination) == nullptr || !present(destination) ||
        failures_.contains(Failure::Send)) {
        return midiInvalidObject;
    }
    // Kept under the bare key, so packets from before and after a new plug-in gather in one list.
    // An empty span is recorded as an empty packet.
    sent_[destination].emplace_back(bytes.begin(), bytes.end());
    return midiNoError;
}

} // namespace ostrel
