#pragma once

#include "platform/MidiSystem.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// How the ALSA sequencer's records map onto the MIDI object model: a sequencer client is a
// device, each of its ports an entity, whose source is the port when it can be read from and whose
// destination is the port when it can be written to. Nothing here talks to a sequencer.

enum class AlsaObjectKind : std::uint8_t {
    Device = 1,  // client = sequencer client
    Entity,      // client:port
    Source,      // client:port, readable
    Destination, // client:port, writable
    Client,      // client = our session's own sequencer client
    InputPort,   // client:port of our own client
    OutputPort,
};

// ALSA gives a replugged device's client and ports the numbers they had before, while the
// subscriptions to the old ports are gone. The generation tells the two apart: it changes each
// time a client or port appears, and for our own objects each time a session is created, so a
// reference to something that has gone never names what replaced it.
inline constexpr unsigned int alsaGenerationMask = 0x1FFF;

struct AlsaObjectId {
    AlsaObjectKind kind = AlsaObjectKind::Device;
    int client = 0;              // 0..255 (ALSA numbers clients below 192)
    int port = 0;                // 0..255
    unsigned int generation = 0; // kept modulo alsaGenerationMask + 1

    bool operator==(const AlsaObjectId&) const = default;
};

// Never 0, so every ALSA object has a valid reference.
MidiObjectRef alsaObjectRef(AlsaObjectId id);
std::optional<AlsaObjectId> alsaObjectId(MidiObjectRef ref);

struct AlsaPortEndpoints {
    bool source = false;
    bool destination = false;
    // A port that may not be routed by others (NO_EXPORT) is the closest ALSA has to private.
    bool isPrivate = false;

    bool operator==(const AlsaPortEndpoints&) const = default;
};

// Source and destination need the subscription capability as well, because sources are connected
// by subscribing to them.
AlsaPortEndpoints alsaPortEndpoints(unsigned int capability);

// A client and its ports as the sequencer describes them.
struct AlsaPortInfo {
    int port = 0;
    std::string name;
    unsigned int capability = 0;
};

struct AlsaClientInfo {
    int client = 0;
    std::string name;
    std::vector<AlsaPortInfo> ports;
};

// The name a port's entity goes by: the port's own name, except on an MPC Touch that the kernel
// names generically (client "MPC Touch", ports "MPC Touch MIDI 1".."3", none saying Public or
// Private). There the USB cable numbers, which are the port numbers, tell the ports apart: cable 0
// is the Public port, cable 1 the Private port and cable 2 the MIDI jack on the back.
std::string alsaEntityName(const AlsaClientInfo& client, const AlsaPortInfo& port);

// Client and port start and exit change the setup; a client or port change changes properties;
// every other announcement is none of the session's business.
std::optional<MidiNotification> alsaNotification(int eventType);

// MIDI bytes to and from sequencer events, without running status in either direction.
class AlsaEventCodec {
public:
    AlsaEventCodec();
    ~AlsaEventCodec();
    AlsaEventCodec(const AlsaEventCodec&) = delete;
    AlsaEventCodec& operator=(const AlsaEventCodec&) = delete;

    // The bytes of one event, written into buffer; empty when the event carries no MIDI (an
    // announcement, say) or does not fit.
    std::span<const std::uint8_t> decode(const snd_seq_event_t& event,
                                         std::span<std::uint8_t> buffer);

    // Encodes complete messages, calling emit(const snd_seq_event_t&) for each event before the
    // next is built (a SysEx event points into the codec's own buffer). False when the bytes
    // do not end on a complete message.
    template <typename Emit> bool encode(std::span<const std::uint8_t> bytes, Emit&& emit) {
        snd_midi_event_reset_encode(encoder_);
        bool complete = false;
        while (!bytes.empty()) {
            snd_seq_event_t event{};
            snd_seq_ev_clear(&event);
            const long used = snd_midi_event_encode(encoder_, bytes.data(),
                                                    static_cast<long>(bytes.size()), &event);
            if (used <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(used));
            complete = event.type != SND_SEQ_EVENT_NONE;
            if (complete) {
                emit(static_cast<const snd_seq_event_t&>(event));
            }
        }
        return complete;
    }

private:
    snd_midi_event_t* encoder_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
};

} // namespace ostrel
