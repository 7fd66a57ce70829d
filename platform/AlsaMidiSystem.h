#pragma once

#include "platform/AlsaTranslation.h"
#include "platform/MidiSystem.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

// The MIDI system on the ALSA sequencer (/dev/snd/seq). Enumeration reads the sequencer's
// clients and ports afresh on every call; each session client is a sequencer client of its own
// with a thread that receives its packets and the System Announce port's announcements. Without a
// sequencer, enumeration finds nothing and clientCreate fails.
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
    struct Port {
        int client = 0;
        int port = 0;
        AlsaPortEndpoints endpoints;
    };
    struct Session;

    std::vector<Port> ports();
    std::vector<Port> portsOf(MidiObjectRef entityOrDevice, AlsaObjectKind kind);
    MidiEndpointRef endpointOf(MidiEntityRef entity, int index, AlsaObjectKind kind);
    // Creates one of our own ports and lets record(Session&, int port) note it.
    template <typename Record>
    MidiStatus createPort(MidiClientRef client, const char* name, AlsaObjectKind kind,
                          MidiPortRef* port, Record record);
    bool isOwnClient(int client);
    std::shared_ptr<Session> session(MidiObjectRef ref, AlsaObjectKind kind,
                                     int* alsaPort = nullptr);
    // The named port, when it exists and offers what kind asks of it.
    std::optional<Port> port(MidiObjectRef ref);

    std::mutex queryLock_; // guards query_ and nextQueryAttempt_
    snd_seq_t* query_ = nullptr;
    std::chrono::steady_clock::time_point nextQueryAttempt_;
    std::mutex sessionsLock_; // guards sessions_ and nextSession_
    std::map<int, std::shared_ptr<Session>> sessions_;
    int nextSession_ = 1;
};

} // namespace ostrel
