#pragma once

#include "platform/MidiSystem.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

// An in-process MIDI system: a program (a test, or the bridge without hardware) builds devices,
// entities and endpoints, plugs and unplugs them, feeds packets from sources and reads what was
// sent to each destination. Procedures run on the thread that causes them (feed, plug, ...), as
// CoreMIDI runs them on its own threads. All members are safe to call from any thread.
//
// Like a device whose ALSA client comes back under its old numbers, a device plugged in again is a
// new device to the MIDI system's clients: its connections were dropped when it was unplugged, and
// the references the MIDI system hands out for it and its entities and endpoints change with each
// plug-in, so a reference from before names nothing. The handles the building calls return stay
// valid for the calls a program makes to drive the system (plug, feed, sent, ...), whichever
// plug-in they were made in.
class VirtualMidiSystem final : public MidiSystem {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Calls that can be made to fail, to exercise the callers' error paths.
    enum class Failure { ClientCreate, InputPortCreate, OutputPortCreate, ConnectSource, Send };

    // Building. A device stays invisible until plugged; entities and endpoints may be added to a
    // device at any time and appear with it. A missing name (nullopt) is a missing property.
    MidiDeviceRef addDevice(std::optional<std::string> name, bool offline = false);
    MidiEntityRef addEntity(MidiDeviceRef device, std::optional<std::string> name,
                            bool isPrivate = false);
    MidiEndpointRef addSource(MidiEntityRef entity, std::optional<std::string> name = std::nullopt,
                              bool isPrivate = false);
    MidiEndpointRef addDestination(MidiEntityRef entity,
                                   std::optional<std::string> name = std::nullopt,
                                   bool isPrivate = false);
    // A source that belongs to no entity, as a program's own virtual source; present at once.
    MidiEndpointRef addVirtualSource(std::optional<std::string> name);

    // Changes that clients hear about: plugging and unplugging raise "setup changed", flag
    // changes raise "property changed". Unplugging drops every connection to the device's sources.
    void plug(MidiDeviceRef device);
    void unplug(MidiDeviceRef device);
    void setOffline(MidiDeviceRef device, bool offline);
    void setPrivate(MidiObjectRef object, bool isPrivate);

    void setFailure(Failure call, bool failing);

    // Delivers one packet list from a source to every input port connected to it.
    void feed(MidiEndpointRef source, const std::vector<Bytes>& packets,
              std::uint64_t timeStamp = 0);
    void feed(MidiEndpointRef source, const Bytes& packet, std::uint64_t timeStamp = 0);

    // Everything sent to a destination, one entry per send, oldest first.
    std::vector<Bytes> sent(MidiEndpointRef destination) const;
    // The same, handed over and forgotten: a reader that runs for hours takes only what is new
    // and the system keeps nothing it has handed over.
    std::vector<Bytes> takeSent(MidiEndpointRef destination);
    // Sources connected to any input port (as handles), in the order they were connected.
    std::vector<MidiEndpointRef> connectedSources() const;
    int disconnectCount() const;
    // Clients and ports currently alive.
    int sessionObjectCount() const;

    int numberOfSources() override;
    MidiEndpointRef source(int index) override;
    int numberOfDevices() override;
    MidiDeviceRef device(int index) override;
    int numberOfEntities(MidiDeviceRef device) override;
    MidiEntityRef entity(MidiDeviceRef device, int index) override;
    int numberOfSources(MidiEntityRef entity) override;
    MidiEndpointRef source(MidiEntityRef entity, int index) override;
    int numberOfDestinations(MidiEntityRef entity) override;
    MidiEndpointRef destination(MidiEntityRef entity, int index) override;
    MidiStatus endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) override;
    MidiStatus entityDevice(MidiEntityRef entity, MidiDeviceRef* device) override;
    MidiStatus name(MidiObjectRef object, char* buffer, std::size_t capacity) override;
    MidiStatus integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                               std::int32_t* value) override;
    MidiStatus clientCreate(const char* name, MidiNotifyProc notify, void* notifyRefCon,
                            MidiClientRef* client) override;
    MidiStatus clientDispose(MidiClientRef client) override;
    MidiStatus inputPortCreate(MidiClientRef client, const char* name, MidiReadProc read,
                               void* readRefCon, MidiPortRef* port) override;
    MidiStatus outputPortCreate(MidiClientRef client, const char* name, MidiPortRef* port) override;
    MidiStatus portDispose(MidiPortRef port) override;
    MidiStatus portConnectSource(MidiPortRef port, MidiEndpointRef source,
                                 void* connRefCon) override;
    MidiStatus portDisconnectSource(MidiPortRef port, MidiEndpointRef source) override;
    MidiStatus send(MidiPortRef port, MidiEndpointRef destination,
                    std::span<const std::uint8_t> bytes) override;

private:
    enum class Kind { Device, Entity, Source, Destination, Client, InputPort, OutputPort };

    struct Object {
        Kind kind;
        std::optional<std::string> name;
        MidiObjectRef parent = 0; // device of an entity, entity of an endpoint, client of a port
        bool offline = false;
        bool isPrivate = false;
        bool plugged = false;         // devices only; entity-less sources are always present
        std::uint32_t plugs = 0;      // devices only: how often plugged in
        std::uint32_t generation = 0; // devices only: the current plug-in's, 0 for the first
        std::vector<MidiObjectRef> entities = {};
        std::vector<MidiObjectRef> sources = {};
        std::vector<MidiObjectRef> destinations = {};
        MidiNotifyProc notify = nullptr;
        MidiReadProc read = nullptr;
        void* refCon = nullptr;
    };

    struct Connection {
        MidiPortRef port;
        MidiEndpointRef source;
        void* connRefCon;
    };

    using Children = std::vector<MidiObjectRef> Object::*;

    // A reference the MIDI system hands out is the object's handle with the generation of its
    // device's plug-in in the top bits.
    static constexpr int generationShift = 24;
    static constexpr std::uint32_t generationLimit = 0xFF;
    static MidiObjectRef handle(MidiObjectRef ref) { return ref & ((1u << generationShift) - 1); }
    // The device an object belongs to (itself for a device); 0 for a session object or an
    // entity-less source.
    MidiDeviceRef ownerLocked(MidiObjectRef base) const;
    // The reference the MIDI system hands out for a handle (0 for 0).
    MidiObjectRef presentedLocked(MidiObjectRef base) const;
    // The handle of a reference handed out for the current plug-in; 0 for anything else.
    MidiObjectRef resolveLocked(MidiObjectRef ref) const;

    MidiObjectRef addLocked(Object object);
    // A device's entities or an entity's endpoints; empty when parent is not of that kind.
    const std::vector<MidiObjectRef>& childrenLocked(MidiObjectRef parent, Kind kind,
                                                     Children list) const;
    const Object* find(MidiObjectRef ref, Kind kind) const;
    Object* find(MidiObjectRef ref, Kind kind);
    bool present(MidiEndpointRef endpoint) const;
    std::vector<MidiEndpointRef> presentSourcesLocked() const;
    std::vector<MidiDeviceRef> pluggedDevicesLocked() const;
    MidiEndpointRef addEndpoint(Kind kind, MidiEntityRef entity, std::optional<std::string> name,
                                bool isPrivate);
    void notifyClients(MidiNotification message);
    void dropConnectionsLocked(MidiPortRef port, std::optional<MidiEndpointRef> source);

    // Held while a read or notify procedure runs, and by the calls that promise none runs after
    // they return. Recursive so that a procedure may call back into this system on its own thread.
    mutable std::recursive_mutex gate_;
    // Guards everything below; never held while a procedure runs.
    mutable std::mutex lock_;
    MidiObjectRef nextRef_ = 1;
    std::map<MidiObjectRef, Object> objects_;
    std::vector<MidiEndpointRef> virtualSources_;
    std::vector<Connection> connections_;
    std::map<MidiEndpointRef, std::vector<Bytes>> sent_;
    std::set<Failure> failures_;
    int disconnects_ = 0;
};

} // namespace ostrel
