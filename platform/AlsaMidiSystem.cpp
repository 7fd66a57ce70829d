#include "platform/AlsaMidiSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace ostrel {

namespace {

// Room for one decoded event; longer SysEx reaches us from the kernel in pieces.
constexpr std::size_t decodeBufferSize = 4096;

// Our own ports are for our use only, as CoreMIDI's client ports are invisible to others.
constexpr unsigned int inputPortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr unsigned int outputPortCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr auto queryRetryPause = std::chrono::seconds(1);
constexpr unsigned int portType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

MidiStatus copyName(const char* text, char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return midiInvalidObject;
    }
    const std::size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return midiNoError;
}

template <typename T> T at(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[index] : T{};
}

} // namespace

struct AlsaMidiSystem::Session {
    struct Input {
        MidiReadProc read = nullptr;
        void* refCon = nullptr;
        std::map<std::pair<int, int>, void*> connections; // source client:port → context
    };

    snd_seq_t* seq = nullptr;
    int alsaClient = -1;
    int announcePort = -1;
    int stopFd = -1;
    MidiNotifyProc notify = nullptr;
    void* notifyRefCon = nullptr;
    std::thread reader;
    // Held while a procedure runs and by the calls that promise none runs after they return.
    std::recursive_mutex gate;
    // Guards inputs, outputs, encoder and every sequencer call but the reader's input.
    std::mutex lock;
    std::map<int, Input> inputs;
    std::set<int> outputs;
    AlsaEventCodec encoder;
    AlsaEventCodec decoder; // the reader thread's own

    ~Session() {
        if (seq != nullptr) {
            snd_seq_close(seq);
        }
        if (stopFd >= 0) {
            ::close(stopFd);
        }
    }

    void dispatch(const snd_seq_event_t& event, std::span<std::uint8_t> buffer) {
        std::lock_guard hold(gate);
        if (event.dest.port == announcePort) {
            const std::optional<MidiNotification> message = alsaNotification(event.type);
            if (message && notify != nullptr) {
                notify(*message, notifyRefCon);
            }
            return;
        }
        MidiReadProc read = nullptr;
        void* readRefCon = nullptr;
        void* connRefCon = nullptr;
        {
            std::lock_guard guard(lock);
            const auto input = inputs.find(event.dest.port);
            if (input == inputs.end()) {
                return;
            }
            const auto connection =
                input->second.connections.find({event.source.client, event.source.port});
            if (connection == input->second.connections.end()) {
                return;
            }
            read = input->second.read;
            readRefCon = input->second.refCon;
            connRefCon = connection->second;
        }
        const std::span<const std::uint8_t> bytes = decoder.decode(event, buffer);
        if (!bytes.empty()) {
            const MidiPacket packet{.timeStamp = 0, .data = bytes};
            read(std::span(&packet, 1), readRefCon, connRefCon);
        }
    }

    void readLoop() {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        fds[0] = {.fd = stopFd, .events = POLLIN, .revents = 0};
        snd_seq_poll_descriptors(seq, fds.data() + 1, static_cast<unsigned int>(count), POLLIN);
        std::vector<std::uint8_t> buffer(decodeBufferSize);
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            for (;;) {
                snd_seq_event_t* event = nullptr;
                const int result = snd_seq_event_input(seq, &event);
                if (result == -ENOSPC) { // the kernel dropped events on overrun; read on
                    continue;
                }
                if (result < 0) {
                    break;
                }
                if (event != nullptr) {
                    dispatch(*event, buffer);
                }
            }
        }
    }
};

AlsaMidiSystem::AlsaMidiSystem() = default;

AlsaMidiSystem::~AlsaMidiSystem() {
    std::vector<MidiClientRef> clients;
    {
        std::lock_guard lock(sessionsLock_);
        for (const auto& [id, session] : sessions_) {
            clients.push_back(alsaObjectRef({.kind = AlsaObjectKind::Client, .client = id}));
        }
    }
    for (const MidiClientRef client : clients) {
        clientDispose(client);
    }
    if (query_ != nullptr) {
        snd_seq_close(query_);
    }
}

bool AlsaMidiSystem::isOwnClient(int client) {
    std::lock_guard lock(sessionsLock_);
    return std::ranges::any_of(
        sessions_, [client](const auto& entry) { return entry.second->alsaClient == client; });
}

std::vector<AlsaMidiSystem::Port> AlsaMidiSystem::ports() {
    std::vector<Port> found;
    std::vector<int> clients;
    {
        std::lock_guard lock(queryLock_);
        if (query_ == nullptr) {
            // ALSA reports every failed open on stderr; a scan makes many calls, so a missing
            // sequencer is looked for again only after a pause.
            const auto now = std::chrono::steady_clock::now();
            if (now < nextQueryAttempt_) {
                return found;
            }
            if (snd_seq_open(&query_, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) {
                query_ = nullptr;
                nextQueryAttempt_ = now + queryRetryPause;
                return found;
            }
        }
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_client_info_alloca(&clientInfo);
        snd_seq_port_info_alloca(&portInfo);
        snd_seq_client_info_set_client(clientInfo, -1);
        while (snd_seq_query_next_client(query_, clientInfo) >= 0) {
            const int client = snd_seq_client_info_get_client(clientInfo);
            if (client == SND_SEQ_CLIENT_SYSTEM) { // timer and announcements, no device
                continue;
            }
            snd_seq_port_info_set_client(portInfo, client);
            snd_seq_port_info_set_port(portInfo, -1);
            while (snd_seq_query_next_port(query_, portInfo) >= 0) {
                const AlsaPortEndpoints endpoints =
                    alsaPortEndpoints(snd_seq_port_info_get_capability(portInfo));
                if (endpoints.source || endpoints.destination) {
                    found.push_back({client, snd_seq_port_info_get_port(portInfo), endpoints});
                }
            }
        }
    }
    std::erase_if(found, [this](const Port& port) { return isOwnClient(port.client); });
    return found;
}

std::optional<AlsaMidiSystem::Port> AlsaMidiSystem::port(MidiObjectRef ref) {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    if (!id || (id->kind != AlsaObjectKind::Entity && id->kind != AlsaObjectKind::Source &&
                id->kind != AlsaObjectKind::Destination)) {
        return std::nullopt;
    }
    for (const Port& port : ports()) {
        if (port.client == id->client && port.port == id->port) {
            const bool offered = id->kind == AlsaObjectKind::Entity ||
                                 (id->kind == AlsaObjectKind::Source ? port.endpoints.source
                                                                     : port.endpoints.destination);
            return offered ? std::optional(port) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The ports of a device, or the one port of an entity.
std::vector<AlsaMidiSystem::Port> AlsaMidiSystem::portsOf(MidiObjectRef ref, AlsaObjectKind kind) {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    std::vector<Port> matching;
    if (!id || id->kind != kind) {
        return matching;
    }
    for (const Port& port : ports()) {
        if (port.client == id->client &&
            (kind == AlsaObjectKind::Device || port.port == id->port)) {
            matching.push_back(port);
        }
    }
    return matching;
}

int AlsaMidiSystem::numberOfSources() {
    return static_cast<int>(
        std::ranges::count_if(ports(), [](const Port& port) { return port.endpoints.source; }));
}

MidiEndpointRef AlsaMidiSystem::source(int index) {
    std::vector<Port> sources = ports();
    std::erase_if(sources, [](const Port& port) { return !port.endpoints.source; });
    const Port found = at(sources, index);
    return found.endpoints.source
               ? alsaObjectRef(
                     {.kind = AlsaObjectKind::Source, .client = found.client, .port = found.port})
               : 0;
}

int AlsaMidiSystem::numberOfDevices() {
    std::set<int> clients;
    for (const Port& port : ports()) {
        clients.insert(port.client);
    }
    return static_cast<int>(clients.size());
}

MidiDeviceRef AlsaMidiSystem::device(int index) {
    std::set<int> clients;
    for (const Port& port : ports()) {
        clients.insert(port.client);
    }
    if (index < 0 || static_cast<std::size_t>(index) >= clients.size()) {
        return 0;
    }
    return alsaObjectRef(
        {.kind = AlsaObjectKind::Device, .client = *std::next(clients.begin(), index)});
}

int AlsaMidiSystem::numberOfEntities(MidiDeviceRef device) {
    return static_cast<int>(portsOf(device, AlsaObjectKind::Device).size());
}

MidiEntityRef AlsaMidiSystem::entity(MidiDeviceRef device, int index) {
    const std::vector<Port> entities = portsOf(device, AlsaObjectKind::Device);
    if (index < 0 || static_cast<std::size_t>(index) >= entities.size()) {
        return 0;
    }
    const Port& port = entities[static_cast<std::size_t>(index)];
    return alsaObjectRef(
        {.kind = AlsaObjectKind::Entity, .client = port.client, .port = port.port});
}

// An ALSA port is at most one source and one destination of its entity.
MidiEndpointRef AlsaMidiSystem::endpointOf(MidiEntityRef entity, int index, AlsaObjectKind kind) {
    const std::vector<Port> found = portsOf(entity, AlsaObjectKind::Entity);
    if (index != 0 || found.empty() ||
        !(kind == AlsaObjectKind::Source ? found.front().endpoints.source
                                         : found.front().endpoints.destination)) {
        return 0;
    }
    return alsaObjectRef(
        {.kind = kind, .client = found.front().client, .port = found.front().port});
}

int AlsaMidiSystem::numberOfSources(MidiEntityRef entity) {
    return endpointOf(entity, 0, AlsaObjectKind::Source) != 0 ? 1 : 0;
}

MidiEndpointRef AlsaMidiSystem::source(MidiEntityRef entity, int index) {
    return endpointOf(entity, index, AlsaObjectKind::Source);
}

int AlsaMidiSystem::numberOfDestinations(MidiEntityRef entity) {
    return endpointOf(entity, 0, AlsaObjectKind::Destination) != 0 ? 1 : 0;
}

MidiEndpointRef AlsaMidiSystem::destination(MidiEntityRef entity, int index) {
    return endpointOf(entity, index, AlsaObjectKind::Destination);
}

MidiStatus AlsaMidiSystem::endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) {
    const std::optional<AlsaObjectId> id = alsaObjectId(endpoint);
    if (entity == nullptr || !id || id->kind == AlsaObjectKind::Entity || !port(endpoint)) {
        return midiInvalidObject;
    }
    *entity =
        alsaObjectRef({.kind = AlsaObjectKind::Entity, .client = id->client, .port = id->port});
    return midiNoError;
}

MidiStatus AlsaMidiSystem::entityDevice(MidiEntityRef entity, MidiDeviceRef* device) {
    const std::optional<AlsaObjectId> id = alsaObjectId(entity);
    if (device == nullptr || !id || id->kind != AlsaObjectKind::Entity || !port(entity)) {
        return midiInvalidObject;
    }
    *device = alsaObjectRef({.kind = AlsaObjectKind::Device, .client = id->client});
    return midiNoError;
}

MidiStatus AlsaMidiSystem::name(MidiObjectRef object, char* buffer, std::size_t capacity) {
    if (buffer != nullptr && capacity > 0) {
        buffer[0] = '\0';
    }
    const std::optional<AlsaObjectId> id = alsaObjectId(object);
    if (!id) {
        return midiInvalidObject;
    }
    if (id->kind == AlsaObjectKind::Device) {
        std::lock_guard lock(queryLock_);
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca(&info);
        if (query_ == nullptr || snd_seq_get_any_client_info(query_, id->client, info) < 0) {
            return midiInvalidObject;
        }
        return copyName(snd_seq_client_info_get_name(info), buffer, capacity);
    }
    if (!port(object)) {
        return midiInvalidObject;
    }
    std::lock_guard lock(queryLock_);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    if (query_ == nullptr || snd_seq_get_any_port_info(query_, id->client, id->port, info) < 0) {
        return midiInvalidObject;
    }
    return copyName(snd_seq_port_info_get_name(info), buffer, capacity);
}

MidiStatus AlsaMidiSystem::integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                                           std::int32_t* value) {
    const std::optional<AlsaObjectId> id = alsaObjectId(object);
    if (value == nullptr || !id) {
        return midiInvalidObject;
    }
    if (property == MidiIntegerProperty::Offline) {
        // A sequencer client exists only while its device is there: present means online.
        if (id->kind != AlsaObjectKind::Device || portsOf(object, AlsaObjectKind::Device).empty()) {
            return midiInvalidObject;
        }
        *value = 0;
        return midiNoError;
    }
    const std::optional<Port> found = port(object);
    if (!found) {
        return midiInvalidObject;
    }
    *value = found->endpoints.isPrivate ? 1 : 0;
    return midiNoError;
}

std::shared_ptr<AlsaMidiSystem::Session>
AlsaMidiSystem::session(MidiObjectRef ref, AlsaObjectKind kind, int* alsaPort) {
    const std::optional<AlsaObjectId> id = alsaObjectId(ref);
    if (!id || id->kind != kind) {
        return nullptr;
    }
    if (alsaPort != nullptr) {
        *alsaPort = id->port;
    }
    std::lock_guard lock(sessionsLock_);
    const auto it = sessions_.find(id->client);
    return it != sessions_.end() ? it->second : nullptr;
}

MidiStatus AlsaMidiSystem::clientCreate(const char* name, MidiNotifyProc notify, void* notifyRefCon,
                                        MidiClientRef* client) {
    if (client == nullptr) {
        return midiInvalidObject;
    }
    auto created = std::make_shared<Session>();
    if (snd_seq_open(&created->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        created->seq = nullptr;
        return midiServerUnavailable;
    }
    created->alsaClient = snd_seq_client_id(created->seq);
    created->notify = notify;
    created->notifyRefCon = notifyRefCon;
    created->stopFd = ::eventfd(0, EFD_CLOEXEC);
    snd_seq_set_client_name(created->seq, name != nullptr ? name : "");
    created->announcePort = snd_seq_create_simple_port(created->seq, "announcements", inputPortCaps,
                                                       SND_SEQ_PORT_TYPE_APPLICATION);
    if (created->stopFd < 0 || created->announcePort < 0 ||
        snd_seq_connect_from(created->seq, created->announcePort, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        return midiServerUnavailable;
    }
    created->reader = std::thread([session = created.get()] { session->readLoop(); });
    std::lock_guard lock(sessionsLock_);
    const int id = nextSession_++;
    sessions_.emplace(id, std::move(created));
    *client = alsaObjectRef({.kind = AlsaObjectKind::Client, .client = id});
    return midiNoError;
}

MidiStatus AlsaMidiSystem::clientDispose(MidiClientRef client) {
    const std::shared_ptr<Session> found = session(client, AlsaObjectKind::Client);
    // The reader cannot wait for itself to finish.
    if (!found || std::this_thread::get_id() == found->reader.get_id()) {
        return found ? midiNotPermitted : midiInvalidObject;
    }
    {
        std::lock_guard lock(sessionsLock_);
        sessions_.erase(alsaObjectId(client)->client);
    }
    const std::uint64_t stop = 1;
    [[maybe_unused]] const auto written = ::write(found->stopFd, &stop, sizeof stop);
    found->reader.join();
    return midiNoError;
}

template <typename Record>
MidiStatus AlsaMidiSystem::createPort(MidiClientRef client, const char* name, AlsaObjectKind kind,
                                      MidiPortRef* port, Record record) {
    const std::shared_ptr<Session> found = session(client, AlsaObjectKind::Client);
    if (!found || port == nullptr) {
        return midiInvalidObject;
    }
    std::lock_guard lock(found->lock);
    const unsigned int caps = kind == AlsaObjectKind::InputPort ? inputPortCaps : outputPortCaps;
    const int alsaPort =
        snd_seq_create_simple_port(found->seq, name != nullptr ? name : "", caps, portType);
    if (alsaPort < 0) {
        return midiNotPermitted;
    }
    record(*found, alsaPort);
    *port = alsaObjectRef({.kind = kind, .client = alsaObjectId(client)->client, .port = alsaPort});
    return midiNoError;
}

MidiStatus AlsaMidiSystem::inputPortCreate(MidiClientRef client, const char* name,
                                           MidiReadProc read, void* readRefCon, MidiPortRef* port) {
    if (read == nullptr) {
        return midiInvalidObject;
    }
    return createPort(
        client, name, AlsaObjectKind::InputPort, port, [&](Session& session, int alsaPort) {
            session.inputs[alsaPort] = {.read = read, .refCon = readRefCon, .connections = {}};
        });
}

MidiStatus AlsaMidiSystem::outputPortCreate(MidiClientRef client, const char* name,
                                            MidiPortRef* port) {
    return createPort(client, name, AlsaObjectKind::OutputPort, port,
                      [](Session& session, int alsaPort) { session.outputs.insert(alsaPort); });
}

MidiStatus AlsaMidiSystem::portDispose(MidiPortRef port) {
    const std::optional<AlsaObjectId> id = alsaObjectId(port);
    int alsaPort = 0;
    std::shared_ptr<Session> found = id && id->kind == AlsaObjectKind::OutputPort
                                         ? session(port, AlsaObjectKind::OutputPort, &alsaPort)
                                         : session(port, AlsaObjectKind::InputPort, &alsaPort);
    if (!found) {
        return midiInvalidObject;
    }
    std::lock_guard hold(found->gate);
    std::lock_guard lock(found->lock);
    if (found->inputs.erase(alsaPort) + found->outputs.erase(alsaPort) == 0) {
        return midiInvalidObject;
    }
    return snd_seq_delete_simple_port(found->seq, alsaPort) < 0 ? midiNotPermitted : midiNoError;
}

MidiStatus AlsaMidiSystem::portConnectSource(MidiPortRef port, MidiEndpointRef source,
                                             void* connRefCon) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::InputPort, &alsaPort);
    const std::optional<AlsaObjectId> from = alsaObjectId(source);
    if (!found || !from || from->kind != AlsaObjectKind::Source) {
        return midiInvalidObject;
    }
    std::lock_guard lock(found->lock);
    const auto input = found->inputs.find(alsaPort);
    if (input == found->inputs.end() ||
        snd_seq_connect_from(found->seq, alsaPort, from->client, from->port) < 0) {
        return midiInvalidObject;
    }
    input->second.connections[{from->client, from->port}] = connRefCon;
    return midiNoError;
}

MidiStatus AlsaMidiSystem::portDisconnectSource(MidiPortRef port, MidiEndpointRef source) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::InputPort, &alsaPort);
    const std::optional<AlsaObjectId> from = alsaObjectId(source);
    if (!found || !from || from->kind != AlsaObjectKind::Source) {
        return midiInvalidObject;
    }
    std::lock_guard hold(found->gate);
    std::lock_guard lock(found->lock);
    const auto input = found->inputs.find(alsaPort);
    if (input == found->inputs.end() ||
        input->second.connections.erase({from->client, from->port}) == 0) {
        return midiInvalidObject;
    }
    // The source may be gone already, taking the subscription with it: not connected either way.
    snd_seq_disconnect_from(found->seq, alsaPort, from->client, from->port);
    return midiNoError;
}

MidiStatus AlsaMidiSystem::send(MidiPortRef port, MidiEndpointRef destination,
                                std::span<const std::uint8_t> bytes) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::OutputPort, &alsaPort);
    const std::optional<AlsaObjectId> to = alsaObjectId(destination);
    if (!found || !to || to->kind != AlsaObjectKind::Destination) {
        return midiInvalidObject;
    }
    std::lock_guard lock(found->lock);
    if (!found->outputs.contains(alsaPort)) {
        return midiInvalidObject;
    }
    bool delivered = true;
    const bool encoded = found->encoder.encode(bytes, [&](const snd_seq_event_t& built) {
        snd_seq_event_t event = built;
        snd_seq_ev_set_source(&event, alsaPort);
        snd_seq_ev_set_dest(&event, to->client, to->port);
        snd_seq_ev_set_direct(&event);
        delivered = snd_seq_event_output_direct(found->seq, &event) >= 0 && delivered;
    });
    return encoded && delivered ? midiNoError : midiNotPermitted;
}

} // namespace ostrel
