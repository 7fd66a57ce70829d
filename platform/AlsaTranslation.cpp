/*
 * Converts between ALSA sequencer records and the MIDI object model without keeping any sequencer
 * state. References are packed and unpacked as bit fields, port capabilities become endpoints, and
 * announcement types become notices. The codec owns two ALSA MIDI parsers, one for each direction,
 * and resets a parser before each use so that calls do not affect each other.
 */
#include "platform/AlsaTranslation.h"

#include <algorithm>
#include <array>
#include <new>
#include <strings.h>

namespace ostrel {

namespace {

constexpr unsigned int sourceCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int destinationCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
// Large enough for any SysEx the Touch is sent; longer incoming SysEx arrives in pieces anyway.
constexpr std::size_t encoderBufferSize = 256;

} // namespace

// Kind in the top 3 bits, then the generation (13), the client (8) and the port (8).
MidiObjectRef alsaObjectRef(AlsaObjectId id) {
    // Source (3), generation 5, client 20, port 1 gives 0x60051401. Masking each field keeps an
    // oversized value from spilling into its neighbour.
    return static_cast<MidiObjectRef>(id.kind) << 29 |
           static_cast<MidiObjectRef>(id.generation & alsaGenerationMask) << 16 |
           (static_cast<MidiObjectRef>(id.client) & 0xFF) << 8 |
           (static_cast<MidiObjectRef>(id.port) & 0xFF);
}

std::optional<AlsaObjectId> alsaObjectId(MidiObjectRef ref) {
    const MidiObjectRef kind = ref >> 29;
    // Kind 0 is no object, which makes the reference 0 invalid. The values 1 to 7 are all
    // enumerators, so three bits need no upper check.
    if (kind < static_cast<MidiObjectRef>(AlsaObjectKind::Device)) {
        return std::nullopt;
    }
    return AlsaObjectId{.kind = static_cast<AlsaObjectKind>(kind),
                        .client = static_cast<int>((ref >> 8) & 0xFF),
                        .port = static_cast<int>(ref & 0xFF),
                        .generation = (ref >> 16) & alsaGenerationMask};
}

AlsaPortEndpoints alsaPortEndpoints(unsigned int capability) {
    // Compared with the whole mask, because a nonzero test would accept a port that has just one
    // of the two capabilities.
    return {.source = (capability & sourceCaps) == sourceCaps,
            .destination = (capability & destinationCaps) == destinationCaps,
            .isPrivate = (capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0};
}

std::string alsaEntityName(const AlsaClientInfo& client, const AlsaPortInfo& port) {
    const auto holds = [](const std::string& text, const char* word) {
        // Ignores case, so "PUBLIC" in a port name counts as well.
        return strcasestr(text.c_str(), word) != nullptr;
    };
    constexpr std::array<const char*, 3> cables = {" Public", " Private", " MIDI Port"};
    // One sibling saying Public or Private turns the generic naming off for the whole client, so
    // the result depends on all of its ports.
    const bool generic = holds(client.name, "MPC Touch") &&
                         std::ranges::none_of(client.ports, [&](const AlsaPortInfo& p) {
                             return holds(p.name, "Public") || holds(p.name, "Private");
                         });
    if (!generic || port.port < 0 || static_cast<std::size_t>(port.port) >= cables.size()) {
        return port.name;
    }
    // Port 1 of client "MPC Touch", itself named "MPC Touch MIDI 2", becomes "MPC Touch Private".
    return client.name + cables[static_cast<std::size_t>(port.port)];
}

// Has to agree with AlsaObserver::applyLocked: a type given a notice here but not applied there
// would announce a change the snapshot does not show.
std::optional<MidiNotification> alsaNotification(int eventType) {
    switch (eventType) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
        return MidiNotification::SetupChanged;
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_CHANGE:
        return MidiNotification::PropertyChanged;
    default:
        return std::nullopt;
    }
}

AlsaEventCodec::AlsaEventCodec() {
    if (snd_midi_event_new(encoderBufferSize, &encoder_) < 0 ||
        snd_midi_event_new(16, &decoder_) < 0) {
        // The destructor does not run when a constructor throws, so the encoder has to be freed
        // here if only the decoder failed.
        snd_midi_event_free(encoder_);
        throw std::bad_alloc();
    }
    snd_midi_event_no_status(encoder_, 1);
    snd_midi_event_no_status(decoder_, 1);
}

AlsaEventCodec::~AlsaEventCodec() {
    snd_midi_event_free(encoder_);
    snd_midi_event_free(decoder_);
}

std::span<const std::uint8_t> AlsaEventCodec::decode(const snd_seq_event_t& event,
                                                     std::span<std::uint8_t> buffer) {
    // Drops what the previous event left behind, so each event is decoded on its own.
    snd_midi_event_reset_decode(decoder_);
    const long length =
        snd_midi_event_decode(decoder_, buffer.data(), static_cast<long>(buffer.size()), &event);
    // Errors come back as negative lengths and end up as an empty span. Otherwise the result is a
    // view into the caller's buffer and is valid only as long as that is.
    return length > 0 ? buffer.first(static_cast<std::size_t>(length))
                      : std::span<const std::uint8_t>{};
}

} // namespace ostrel
