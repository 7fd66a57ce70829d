/*
 * Implements the MIDI system on the ALSA sequencer. Each client becomes a Session with its own
 * sequencer handle and a reader thread, which decodes events from connected sources and calls the
 * input port's read procedure. Enumeration and properties are answered from the observer's
 * snapshot, and notices fan out to the sessions through notifySessions. References carry a kind, a
 * client number and a generation, and are resolved again on each call, so a stale one is refused
 * even if ALSA has reused its number. Where a session's two locks are both needed, gate is taken
 * before lock.
 */
#include "platform/AlsaMidiSystem.h"

#include <cerrno>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel {

namespace {

// Room for one decoded event; longer SysEx reaches us from the kernel in pieces.
constexpr std::size_t decodeBufferSize = 4096;

// Our own ports are for our use only, as CoreMIDI's client ports are invisible to others. Without
// subscription rights they are nobody's sources or destinations, so enumeration never shows them.
constexpr unsigned int inputPortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr unsigned int outputPortCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr unsigned int portType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

} // namespace

// One client's sequencer handle, ports and reader thread. Callers hold it by shared_ptr, so it
// outlives its removal from sessions_ while a call is still using it. Taking lock before gate
// could deadlock against dispatch().
struct AlsaMidiSystem::Session {
    struct Connection {
        unsigned int generation = 0; // of the source port subscribed to
        void* refCon = nullptr;
    };
    struct Input {
        MidiReadProc read = nullptr;
        void* refCon = nullptr;
        // The address alone can be reused by a later port, so each entry also keeps the generation
        // it was made for.
        std::map<std::pair<int, int>, Connection> connections; // by source client:port
    };

    snd_seq_t* seq = nullptr;
    int alsaClient = -1;
    unsigned int serial = 0; // the generation of this session's references
    // An eventfd that wakes the reader out of its endless poll; clientDispose() writes to it once.
    int stopFd = -1;
    std::thread reader;
    // Held while a procedure runs and by the calls that promise none runs after they return.
    std::recursive_mutex gate;
    MidiNotifyProc notify = nullptr; // guarded by gate; cleared when the client is disposed
    void* notifyRefCon = nullptr;
    // Guards inputs, outputs, encoder and every sequencer call but the reader's input.
    std::mutex lock;
    std::map<int, Input> inputs;
    std::set<int> outputs;
    AlsaEventCodec encoder;
    AlsaEventCodec decoder; // the reader thread's own

    // The reader must have been joined by now, since it uses both handles and destroying a
    // joinable std::thread ends the process. The checks cover a clientCreate() that failed before
    // both handles existed.
    ~Session() {
        if (seq != nullptr) {
            snd_seq_close(seq);
        }
        if (stopFd >= 0) {
            ::close(stopFd);
        }
    }

    // Runs on the reader thread. It copies what it needs under lock and lets go before calling
    // out, so the read procedure can itself send or connect without deadlock. The gate stays held
    // through the call, which is what lets portDispose() and portDisconnectSource() on another
    // thread wait for it to finish.
    void dispatch(const snd_seq_event_t& event, std::span<std::uint8_t> buffer) {
        std::lock_guard hold(gate);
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
            // An event from a source that was disconnected while the event sat in the queue ends
            // here, before it reaches the decoder.
            if (connection == input->second.connections.end()) {
                return;
            }
            read = input->second.read;
            readRefCon = input->second.refCon;
            connRefCon = connection->second.refCon;
        }
        const std::span<const std::uint8_t> bytes = decoder.decode(event, buffer);
        // An event that decodes to no bytes makes no callback.
        if (!bytes.empty()) {
            // The stamp of 0 tells the receiver to use its own clock. The bytes lie in the
            // reader's buffer, which the next event reuses, so the read procedure must copy what
            // it wants to keep.
            const MidiPacket packet{.timeStamp = 0, .data = bytes};
            read(std::span(&packet, 1), readRefCon, connRefCon);
        }
    }

    void readLoop() {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        // One slot more than ALSA asks for: index 0 is the stop descriptor and the sequencer's own
        // follow from index 1.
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
            // Checked before any input is read, so events still queued when the client is disposed
            // are not delivered.
            if (fds[0].revents != 0) {
                return;
            }
            // Drains everything before polling again. The library can fetch several events in one
            // read, and poll would not report those already in its own buffer.
            for (;;) {
                snd_seq_event_t* event = nullptr;
                const int result = snd_seq_event_input(seq, &event);
                if (result == -ENOSPC) { // the kernel dropped events on overrun; read on
                    continue;
                }
                // The sequencer is opened nonblocking, so an empty queue gives -EAGAIN here and
                // control returns to poll.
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

// Disposes the clients that are still open, which joins their readers. The references are
// collected first because clientDispose() takes sessionsLock_ and erases from the map being
// walked.
AlsaMidiSystem::~AlsaMidiSystem() {
    std::vector<MidiClientRef> clients;
    {
        std::lock_guard lock(sessionsLock_);
        for (const auto& [number, session] : sessions_) {
            clients.push_back(alsaObjectRef(
                {.kind = AlsaObjectKind::Client, .client = number, .generation = session->serial}));
        }
    }
    for (const MidiClientRef client : clients) {
        clientDispose(client);
    }
}

// Works on a copy of the session list, so sessionsLock_ is free while the procedures run and they
// can call back into this class. The copied pointers keep a session alive if it is disposed
// meanwhile.
void AlsaMidiSystem::notifySessions(MidiNotification message) {
    std::vector<std::shared_ptr<Session>> targets;
    {
        std::lock_guard lock(sessionsLock_);
        for (const auto& [number, session] : sessions_) {
            targets.push_back(session);
        }
    }
    for (const std::shared_ptr<Session>& target : targets) {
        std::lock_guard hold(target->gate);
        // Tested under gate: a session disposed after the list was copied has a null notify by now
        // and is skipped.
        if (target->notify != nullptr) {
            target->notify(message, target->notifyRefCon);
        }
    }
}

// This and the queries below pass their arguments to a snapshot supplied by the observer and make
// no sequencer call themselves. Each is a separate read, so a caller looping over a count must be
// ready for an index that no longer fits.
int AlsaMidiSystem::numberOfSources() {
    return observer_.read([](const AlsaSnapshot& snapshot) { return snapshot.numberOfSources(); });
}

MidiEndpointRef AlsaMidiSystem::source(int index) {
    return observer_.read([&](const AlsaSnapshot& snapshot) { return snapshot.source(index); });
}

int AlsaMidiSystem::numberOfDevices() {
    return observer_.read([](const AlsaSnapshot& snapshot) { return snapshot.numberOfDevices(); });
}

MidiDeviceRef AlsaMidiSystem::device(int index) {
    return observer_.read([&](const AlsaSnapshot& snapshot) { return snapshot.device(index); });
}

int AlsaMidiSystem::numberOfEntities(MidiDeviceRef device) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.numberOfEntities(device); });
}

MidiEntityRef AlsaMidiSystem::entity(MidiDeviceRef device, int index) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.entity(device, index); });
}

int AlsaMidiSystem::numberOfSources(MidiEntityRef entity) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.numberOfSources(entity); });
}

MidiEndpointRef AlsaMidiSystem::source(MidiEntityRef entity, int index) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.source(entity, index); });
}

int AlsaMidiSystem::numberOfDestinations(MidiEntityRef entity) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.numberOfDestinations(entity); });
}

MidiEndpointRef AlsaMidiSystem::destination(MidiEntityRef entity, int index) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.destination(entity, index); });
}

MidiStatus AlsaMidiSystem::endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.endpointEntity(endpoint, entity); });
}

MidiStatus AlsaMidiSystem::entityDevice(MidiEntityRef entity, MidiDeviceRef* device) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.entityDevice(entity, device); });
}

MidiStatus AlsaMidiSystem::name(MidiObjectRef object, char* buffer, std::size_t capacity) {
    return observer_.read(
        [&](const AlsaSnapshot& snapshot) { return snapshot.name(object, buffer, capacity); });
}

MidiStatus AlsaMidiSystem::integerProperty(MidiObjectRef object, MidiIntegerProperty property,
                                           std::int32_t* value) {
    return observer_.read([&](const AlsaSnapshot& snapshot) {
        return snapshot.integerProperty(object, property, value);
    });
}

// Resolves a reference to its live session, or null when it does not decode, has the wrong kind or
// is stale. For example, a reference to client 130 with generation 5 fails once number 130 belongs
// to a session with generation 6. The port number is only copied out of the reference; whether
// that port still exists is for the caller to check.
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
    return it != sessions_.end() && (it->second->serial & alsaGenerationMask) == id->generation
               ? it->second
               : nullptr;
}

// Creates the session in stages, so a failure part way is cleaned up by the Session destructor.
// The reader starts only after the last step that can return an error, because a session with a
// running reader has to be stopped and joined.
MidiStatus AlsaMidiSystem::clientCreate(const char* name, MidiNotifyProc notify, void* notifyRefCon,
                                        MidiClientRef* client) {
    if (client == nullptr) {
        return midiInvalidObject;
    }
    // Without the observer no notice would reach the client.
    if (!observer_.start()) {
        return midiServerUnavailable;
    }
    auto created = std::make_shared<Session>();
    // Nonblocking mode is needed by readLoop(), which reads until the queue is empty and would
    // otherwise hang there, deaf to the stop descriptor.
    if (snd_seq_open(&created->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        // Keeps the destructor from closing a handle that was not opened.
        created->seq = nullptr;
        return midiServerUnavailable;
    }
    created->alsaClient = snd_seq_client_id(created->seq);
    created->notify = notify;
    created->notifyRefCon = notifyRefCon;
    created->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (created->stopFd < 0) {
        return midiServerUnavailable;
    }
    snd_seq_set_client_name(created->seq, name != nullptr ? name : "");
    // Captures a plain pointer, not a shared_ptr: the thread is a member of the session, and
    // owning it from the thread would keep the session alive until the thread ended.
    // clientDispose() joins before it lets go of the session.
    created->reader = std::thread([session = created.get()] { session->readLoop(); });
    std::lock_guard lock(sessionsLock_);
    // Tells this session apart from an earlier one with the same ALSA client number. It is masked
    // to the part a reference can carry, so the value repeats after the mask's range is used up.
    created->serial = nextSerial_++ & alsaGenerationMask;
    *client = alsaObjectRef({.kind = AlsaObjectKind::Client,
                             .client = created->alsaClient,
                             .generation = created->serial});
    sessions_[created->alsaClient] = std::move(created);
    return midiNoError;
}

// Stops the client in steps: out of the map so that new lookups fail, then no more notices, then
// the reader is woken and joined. The sequencer handle closes when the last shared_ptr goes. A
// call from a read procedure is refused with midiNotPermitted and changes nothing.
MidiStatus AlsaMidiSystem::clientDispose(MidiClientRef client) {
    const std::shared_ptr<Session> found = session(client, AlsaObjectKind::Client);
    // The reader cannot wait for itself to finish.
    if (!found || std::this_thread::get_id() == found->reader.get_id()) {
        return found ? midiNotPermitted : midiInvalidObject;
    }
    {
        std::lock_guard lock(sessionsLock_);
        sessions_.erase(found->alsaClient);
    }
    {
        // Taking the gate waits for a procedure running on another thread. It is released again
        // before the join below, because the reader may need it to finish a dispatch.
        std::lock_guard hold(found->gate);
        found->notify = nullptr;
    }
    const std::uint64_t stop = 1;
    [[maybe_unused]] const auto written = ::write(found->stopFd, &stop, sizeof stop);
    found->reader.join();
    return midiNoError;
}

// Shared by both kinds of port: record stores the new port in the session's matching table. It
// runs under the same lock as the creation, so other calls do not see a port that exists in ALSA
// but not in the table.
template <typename Record>
MidiStatus AlsaMidiSystem::createPort(MidiClientRef client, const char* name, AlsaObjectKind kind,
                                      MidiPortRef* port, Record record) {
    const std::shared_ptr<Session> found = session(client, AlsaObjectKind::Client);
    // A null output pointer is refused before the port is made, since the caller would have no
    // reference to dispose it with.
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
    *port = alsaObjectRef(
        {.kind = kind, .client = found->alsaClient, .port = alsaPort, .generation = found->serial});
    return midiNoError;
}

MidiStatus AlsaMidiSystem::inputPortCreate(MidiClientRef client, const char* name,
                                           MidiReadProc read, void* readRefCon, MidiPortRef* port) {
    // dispatch() calls the read procedure without a null check, so a port without one is refused
    // here.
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

// Once this returns, no read procedure for the port is running on another thread, because the gate
// is held by dispatch() for the whole call. The gate is recursive, so a read procedure may also
// dispose its own port.
MidiStatus AlsaMidiSystem::portDispose(MidiPortRef port) {
    const std::optional<AlsaObjectId> id = alsaObjectId(port);
    int alsaPort = 0;
    // A reference that is not an output port is looked up as an input port, and session() rejects
    // it if it is neither.
    std::shared_ptr<Session> found = id && id->kind == AlsaObjectKind::OutputPort
                                         ? session(port, AlsaObjectKind::OutputPort, &alsaPort)
                                         : session(port, AlsaObjectKind::InputPort, &alsaPort);
    if (!found) {
        return midiInvalidObject;
    }
    std::lock_guard hold(found->gate);
    std::lock_guard lock(found->lock);
    // Port numbers are unique within a client, so at most one table holds this one. A sum of 0
    // means it was disposed earlier.
    if (found->inputs.erase(alsaPort) + found->outputs.erase(alsaPort) == 0) {
        return midiInvalidObject;
    }
    return snd_seq_delete_simple_port(found->seq, alsaPort) < 0 ? midiNotPermitted : midiNoError;
}

// Connecting again is allowed. If source 20:0 is connected with generation 3, a call with
// generation 3 only replaces the context, while one with generation 4 means a new port at the same
// address and subscribes again.
MidiStatus AlsaMidiSystem::portConnectSource(MidiPortRef port, MidiEndpointRef source,
                                             void* connRefCon) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::InputPort, &alsaPort);
    const std::optional<AlsaObjectId> from = observer_.read([&](const AlsaSnapshot& snapshot) {
        return snapshot.current(source, AlsaObjectKind::Source);
    });
    if (!found || !from) {
        return midiInvalidObject;
    }
    std::lock_guard lock(found->lock);
    const auto input = found->inputs.find(alsaPort);
    if (input == found->inputs.end()) {
        return midiInvalidObject;
    }
    auto& connections = input->second.connections;
    const std::pair address{from->client, from->port};
    const auto existing = connections.find(address);
    if (existing == connections.end() || existing->second.generation != from->generation) {
        // EBUSY: still subscribed, when lost announcements made the port look new.
        const int result = snd_seq_connect_from(found->seq, alsaPort, from->client, from->port);
        if (result < 0 && result != -EBUSY) {
            return midiInvalidObject;
        }
    }
    // Recorded under the lock that has been held since before the subscription. An event arriving
    // at once makes dispatch() wait for the lock and then find this entry, so it is not dropped.
    connections[address] = {.generation = from->generation, .refCon = connRefCon};
    return midiNoError;
}

// After this returns, connRefCon is no longer in use by a read procedure on another thread.
MidiStatus AlsaMidiSystem::portDisconnectSource(MidiPortRef port, MidiEndpointRef source) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::InputPort, &alsaPort);
    // Decodes the reference without asking the snapshot, unlike portConnectSource(), so a source
    // that has already vanished can still be disconnected.
    const std::optional<AlsaObjectId> from = alsaObjectId(source);
    if (!found || !from || from->kind != AlsaObjectKind::Source) {
        return midiInvalidObject;
    }
    std::lock_guard hold(found->gate);
    std::lock_guard lock(found->lock);
    const auto input = found->inputs.find(alsaPort);
    if (input == found->inputs.end()) {
        return midiInvalidObject;
    }
    // A reference to a port that has been replaced leaves the connection to its successor alone.
    auto& connections = input->second.connections;
    const auto connection = connections.find({from->client, from->port});
    if (connection == connections.end() || connection->second.generation != from->generation) {
        return midiInvalidObject;
    }
    connections.erase(connection);
    // The source may be gone already, taking the subscription with it: not connected either way.
    snd_seq_disconnect_from(found->seq, alsaPort, from->client, from->port);
    return midiNoError;
}

// Encodes the bytes into sequencer events and writes each one straight to the destination. The
// lock is held for the whole message, because the encoder is shared by the session's output ports
// and two messages must not mix. midiNoError needs both a complete encoding and delivery of each
// event.
MidiStatus AlsaMidiSystem::send(MidiPortRef port, MidiEndpointRef destination,
                                std::span<const std::uint8_t> bytes) {
    int alsaPort = 0;
    const std::shared_ptr<Session> found = session(port, AlsaObjectKind::OutputPort, &alsaPort);
    const std::optional<AlsaObjectId> to = observer_.read([&](const AlsaSnapshot& snapshot) {
        return snapshot.current(destination, AlsaObjectKind::Destination);
    });
    if (!found || !to) {
        return midiInvalidObject;
    }
    std::lock_guard lock(found->lock);
    if (!found->outputs.contains(alsaPort)) {
        return midiInvalidObject;
    }
    bool delivered = true;
    const bool encoded = found->encoder.encode(bytes, [&](const snd_seq_event_t& built) {
        // The encoder hands out a const event, so the addressing is filled in on a copy.
        snd_seq_event_t event = built;
        snd_seq_ev_set_source(&event, alsaPort);
        snd_seq_ev_set_dest(&event, to->client, to->port);
        // Direct delivery bypasses ALSA's event queues, so the event is not scheduled for later.
        snd_seq_ev_set_direct(&event);
        // The output call stands left of &&, so later events are still sent after one has failed,
        // while the failure stays recorded.
        delivered = snd_seq_event_output_direct(found->seq, &event) >= 0 && delivered;
    });
    return encoded && delivered ? midiNoError : midiNotPermitted;
}

} // namespace ostrel
