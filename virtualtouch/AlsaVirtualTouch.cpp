/*
 * Opens an ALSA sequencer client with one port per cable and moves raw MIDI bytes through it in
 * both directions. Port numbers equal cable numbers, and both sending and sorting of input rely on
 * that. No thread reads in the background: input waits in the sequencer until received() or
 * takeReceived() drains it into received_. One mutex guards the handle, the codec and that store,
 * and the private helpers expect it to be held already.
 */
#include "virtualtouch/AlsaVirtualTouch.h"

#include <unistd.h>

namespace ostrel {

namespace {

constexpr unsigned int portCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                  SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE |
                                  SND_SEQ_PORT_CAP_DUPLEX;
// What the kernel's USB MIDI ports say of themselves.
constexpr unsigned int portType =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;

} // namespace

bool AlsaVirtualTouch::sequencerAvailable() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

AlsaVirtualTouch::AlsaVirtualTouch(Naming naming) : naming_(naming) {
    plug();
}

AlsaVirtualTouch::~AlsaVirtualTouch() {
    unplug();
}

bool AlsaVirtualTouch::plugged() const {
    std::lock_guard guard(lock_);
    return seq_ != nullptr;
}

int AlsaVirtualTouch::client() const {
    std::lock_guard guard(lock_);
    return client_;
}

// Takes no lock, because plug() calls it while holding lock_, which is not recursive. The cable
// must be 0 to 2.
std::string AlsaVirtualTouch::portName(int cable) const {
    if (naming_ == Naming::Generic) {
        return "MPC Touch MIDI " + std::to_string(cable + 1);
    }
    static const char* const names[cables] = {"MPC Touch Public", "MPC Touch Private",
                                              "MPC Touch MIDI Port"};
    return names[cable];
}

void AlsaVirtualTouch::unplug() {
    std::lock_guard guard(lock_);
    close();
}

// The caller holds lock_. Clearing seq_ is what marks the Touch as unplugged, and makes a second
// close do nothing.
void AlsaVirtualTouch::close() {
    if (seq_ != nullptr) {
        snd_seq_close(seq_);
        seq_ = nullptr;
    }
}

bool AlsaVirtualTouch::plug() {
    std::lock_guard guard(lock_);
    close();
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return false;
    }
    const int previous = client_;
    client_ = snd_seq_client_id(seq_);
    snd_seq_set_client_name(seq_, "MPC Touch");
    // Messages from before a replug are dropped here, not in unplug(), so what was already read
    // can still be fetched while unplugged.
    received_.assign(cables, {});
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    for (int cable = 0; cable < cables; ++cable) {
        snd_seq_port_info_set_port(info, cable);
        // Asks for this exact port number instead of the next free one; the check after creation
        // gives up if another was assigned.
        snd_seq_port_info_set_port_specified(info, 1);
        snd_seq_port_info_set_name(info, portName(cable).c_str());
        snd_seq_port_info_set_capability(info, portCaps);
        snd_seq_port_info_set_type(info, portType);
        if (snd_seq_create_port(seq_, info) < 0 || snd_seq_port_info_get_port(info) != cable) {
            close();
            return false;
        }
    }
    // The first plug accepts any number. Later, a client that was 128 and returns as 129 yields
    // false, yet stays open and plugged() is true.
    return previous < 0 || previous == client_;
}

bool AlsaVirtualTouch::send(int cable, const Bytes& bytes) {
    std::lock_guard guard(lock_);
    if (seq_ == nullptr) {
        return false;
    }
    bool sent = true;
    const bool complete = codec_.encode(bytes, [&](const snd_seq_event_t& built) {
        snd_seq_event_t event = built;
        snd_seq_ev_set_source(&event, cable);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        // The output call stands before "&& sent" so that later events still go out after one has
        // failed.
        sent = snd_seq_event_output_direct(seq_, &event) >= 0 && sent;
    });
    return complete && sent;
}

std::vector<AlsaVirtualTouch::Bytes> AlsaVirtualTouch::received(int cable) {
    std::lock_guard guard(lock_);
    readPending();
    return cable >= 0 && cable < cables ? received_[static_cast<std::size_t>(cable)]
                                        : std::vector<Bytes>{};
}

bool AlsaVirtualTouch::play(PortRole role, const Bytes& bytes) {
    return send(role == PortRole::Public ? 0 : 1, bytes);
}

std::vector<TouchOutput> AlsaVirtualTouch::takeReceived() {
    std::lock_guard guard(lock_);
    readPending();
    std::vector<TouchOutput> out;
    // Public is emptied before Private, so the result keeps arrival order within a port but not
    // between the two.
    for (auto [cable, role] : {std::pair{0, PortRole::Public}, std::pair{1, PortRole::Private}}) {
        auto& arrived = received_[static_cast<std::size_t>(cable)];
        for (const Bytes& bytes : arrived) {
            out.push_back(TouchOutput::decode(role, bytes));
        }
        arrived.clear();
    }
    return out;
}

void AlsaVirtualTouch::readPending() {
    if (seq_ == nullptr) {
        return;
    }
    std::uint8_t buffer[256];
    for (;;) {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(seq_, &event);
        // The sequencer's input queue overflowed and events were lost; what follows can still be
        // read. Any other error, including "nothing waiting" in non-blocking mode, ends the loop.
        if (result == -ENOSPC) {
            continue;
        }
        if (result < 0) {
            return;
        }
        // Keeps the index into received_ within bounds: only ports 0 to 2 have a list.
        if (event == nullptr || event->dest.port >= cables) {
            continue;
        }
        const std::span<const std::uint8_t> bytes = codec_.decode(*event, buffer);
        if (!bytes.empty()) {
            received_[event->dest.port].emplace_back(bytes.begin(), bytes.end());
        }
    }
}

} // namespace ostrel
