#pragma once

#include "platform/AlsaObserver.h"
#include "platform/MidiSystem.h"

#include <map>
#include <memory>
#include <mutex>

namespace ostrel {

// The MIDI system on the ALSA sequencer (/dev/snd/seq). Enumeration is answered from a snapshot
// that an observer keeps up to date from the sequencer's announcements, and the observer's notices
// reach every session client. Each session client is a sequencer client of its own with a thread
// that receives its packets. Without a sequencer, enumeration finds nothing and clientCreate fails.
class AlsaMidiSystem final : public MidiSystem {
public:
    AlsaMidiSystem();
    ~AlsaMidiSystem() override;
    AlsaMidiSystem(const AlsaMidiSystem&) = delete;
    AlsaMidiSystem& operator=(const AlsaMidiSystem&) = delete;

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
    struct Session;

    // Creates one of our own ports and lets record(Session&, int port) note it.
    template <typename Record>
    MidiStatus createPort(MidiClientRef client, const char* name, AlsaObjectKind kind,
                          MidiPortRef* port, Record record);
    std::shared_ptr<Session> session(MidiObjectRef ref, AlsaObjectKind kind,
                                     int* alsaPort = nullptr);
    void notifySessions(MidiNotification message);

    std::mutex sessionsLock_;                          // guards sessions_ and nextSerial_
    std::map<int, std::shared_ptr<Session>> sessions_; // by the session's sequencer client
    unsigned int nextSerial_ = 0;
    // Last, so it stops before the sessions it notifies are gone.
    AlsaObserver observer_{[this](MidiNotification message) {
        notifySessions(message);
    }};
};

} // namespace ostrel
