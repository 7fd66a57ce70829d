#pragma once

#include <cstdint>
#include <span>

namespace ostrel {

// The MIDI object model the Touch layer is written against: the handful of CoreMIDI-style calls it
// needs, so the same discovery and session code runs on the ALSA sequencer and on the in-process
// virtual system. Every object is named by a non-zero 32-bit reference; 0 means "none".
using MidiObjectRef = std::uint32_t;
using MidiDeviceRef = MidiObjectRef;
using MidiEntityRef = MidiObjectRef;
using MidiEndpointRef = MidiObjectRef;
using MidiClientRef = MidiObjectRef;
using MidiPortRef = MidiObjectRef;

// 0 is success; any other value is a failure the caller only passes on or tests against 0.
using MidiStatus = std::int32_t;
inline constexpr MidiStatus midiNoError = 0;
inline constexpr MidiStatus midiInvalidObject = -10830;
inline constexpr MidiStatus midiUnknownProperty = -10835;
inline constexpr MidiStatus midiNotPermitted = -10844;
inline constexpr MidiStatus midiServerUnavailable = -10845;

// Client notification identifiers, numbered as CoreMIDI numbers them because the Touch layer
// reacts to exactly 1 and 4.
enum class MidiNotification : std::int32_t {
    SetupChanged = 1,
    ObjectAdded = 2,
    ObjectRemoved = 3,
    PropertyChanged = 4,
};

enum class MidiIntegerProperty { Offline, Private };

// One incoming packet: complete MIDI messages (or a SysEx run) and the host time in nanoseconds
// at which it arrived, 0 when the backend has no arrival time of its own.
struct MidiPacket {
    std::uint64_t timeStamp = 0;
    std::span<const std::uint8_t> data;
};

using MidiNotifyProc = void (*)(MidiNotification message, void* notifyRefCon);
// connRefCon is the pointer given to portConnectSource for the source the packets came from.
using MidiReadProc = void (*)(std::span<const MidiPacket> packets, void* readRefCon,
                              void* connRefCon);

class MidiSystem {
public:
    virtual ~MidiSystem() = default;

    // Enumeration. Out-of-range indexes give 0.
    virtual int numberOfSources() = 0;
    virtual MidiEndpointRef source(int index) = 0;
    virtual int numberOfDevices() = 0;
    virtual MidiDeviceRef device(int index) = 0;
    virtual int numberOfEntities(MidiDeviceRef device) = 0;
    virtual MidiEntityRef entity(MidiDeviceRef device, int index) = 0;
    virtual int numberOfSources(MidiEntityRef entity) = 0;
    virtual MidiEndpointRef source(MidiEntityRef entity, int index) = 0;
    virtual int numberOfDestinations(MidiEntityRef entity) = 0;
    virtual MidiEndpointRef destination(MidiEntityRef entity, int index) = 0;
    // A source or destination without an entity (a program's own virtual endpoint) yields 0.
    virtual MidiStatus endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) = 0;
    virtual MidiStatus entityDevice(MidiEntityRef entity, MidiDeviceRef* device) = 0;

    // Properties. The name is copied as UTF-8, cut to fit and always NUL-terminated when
    // capacity > 0; a missing property is an error status and leaves the buffer empty.
    virtual MidiStatus name(MidiObjectRef object, char* buffer, std::size_t capacity) = 0;
    virtual MidiStatus integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                                       std::int32_t* value) = 0;

    // Session objects. Once portDisconnectSource, portDispose or clientDispose has returned, the
    // corresponding read or notify procedure is not running and will not be called again; a
    // procedure must therefore hand its work on and never wait for the caller of those.
    virtual MidiStatus clientCreate(const char* name, MidiNotifyProc notify, void* notifyRefCon,
                                    MidiClientRef* client) = 0;
    virtual MidiStatus clientDispose(MidiClientRef client) = 0;
    virtual MidiStatus inputPortCreate(MidiClientRef client, const char* name, MidiReadProc read,
                                       void* readRefCon, MidiPortRef* port) = 0;
    virtual MidiStatus outputPortCreate(MidiClientRef client, const char* name,
                                        MidiPortRef* port) = 0;
    virtual MidiStatus portDispose(MidiPortRef port) = 0;
    virtual MidiStatus portConnectSource(MidiPortRef port, MidiEndpointRef source,
                                         void* connRefCon) = 0;
    virtual MidiStatus portDisconnectSource(MidiPortRef port, MidiEndpointRef source) = 0;
    // Sends one complete message (SysEx included) now.
    virtual MidiStatus send(MidiPortRef port, MidiEndpointRef destination,
                            std::span<const std::uint8_t> bytes) = 0;
};

} // namespace ostrel
