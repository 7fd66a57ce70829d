/*
 * Runs the one process-wide Touch session: it opens a MIDI client with its ports, passes incoming
 * packets and setup notices to two registered callbacks, and sends validated messages. The open,
 * close and send functions take g_lock and then work on the shared globals, while helpers ending
 * in _locked expect the caller to hold it. Packets and notices arrive on the MIDI system's threads
 * and reach the callbacks through atomics without that lock. Opening finishes with a rescan that
 * connects the sources, and closing disconnects them before the ports and client go.
 */
#include "midi/TouchSessionState.h"
#include "platform/HostClock.h"
#include "platform/MidiSystemSelection.h"

namespace ostrel {

namespace touch_session {

std::mutex g_lock;
int g_open = 0;
int g_want_output = 0;
std::shared_ptr<MidiSystem> g_system;
MidiClientRef g_client = 0;
MidiPortRef g_in = 0;
MidiPortRef g_out = 0;
src_slot g_src[max_sources];
MidiEndpointRef g_dest[2] = {0, 0};
int g_input_count = 0;

} // namespace touch_session

using namespace touch_session;

namespace {

// Read on the MIDI system's threads without g_lock.
std::atomic<touch_packet_fn> g_input_fn{nullptr};
std::atomic<void*> g_input_ctx{nullptr};
std::atomic<touch_setup_fn> g_setup_fn{nullptr};
std::atomic<void*> g_setup_ctx{nullptr};

// Only forgets the connections; it makes no call to the MIDI system. A live session must therefore
// run disconnect_all_locked() first, as close_locked() does, or the sources would stay subscribed
// with no slot recording them.
void clear_connections_locked() {
    for (src_slot& slot : g_src) {
        slot.role.store(0);
        slot.connected.store(0);
        slot.ref.store(0);
    }
    g_dest[0] = 0;
    g_dest[1] = 0;
    g_input_count = 0;
}

void forget_callbacks() {
    g_input_fn.store(nullptr);
    g_input_ctx.store(nullptr);
    g_setup_fn.store(nullptr);
    g_setup_ctx.store(nullptr);
}

// Setup changed (a device came or went) and property changed (a device went offline or online)
// are the two that can change which Touch endpoints exist; the layer above decides when to rescan.
void touch_notify(MidiNotification message, void*) {
    if (message != MidiNotification::SetupChanged && message != MidiNotification::PropertyChanged) {
        return;
    }
    if (const touch_setup_fn fn = g_setup_fn.load()) {
        fn(g_setup_ctx.load());
    }
}

// The connection context is the address of the source's slot, so the role is found without a
// search or a lock. A packet still on its way when its slot is marked disconnected, or when the
// callbacks have been cleared, is dropped here.
void touch_read(std::span<const MidiPacket> packets, void*, void* conn) {
    const auto* slot = static_cast<const src_slot*>(conn);
    const touch_packet_fn fn = g_input_fn.load();
    if (slot == nullptr || fn == nullptr || slot->connected.load() == 0 || packets.empty()) {
        return;
    }
    void* const ctx = g_input_ctx.load();
    for (const MidiPacket& packet : packets) {
        // A time stamp of 0 means the system gave none, so the time of reading stands in for it.
        const std::uint64_t stamp = packet.timeStamp != 0 ? packet.timeStamp : touch_now_ns();
        fn(slot->role.load(), packet.data.data(), static_cast<std::int32_t>(packet.data.size()),
           stamp, ctx);
    }
}

// Disposes whatever session objects exist and lets go of the callbacks and the system.
void dispose_locked() {
    // Goes first, so notices and packets that arrive while the ports and client are being torn
    // down find no callback.
    forget_callbacks();
    // Ports go before the client that owns them. A ref of 0 was not created, which lets a
    // half-finished open use the same path.
    for (const MidiPortRef port : {g_in, g_out}) {
        if (port != 0) {
            g_system->portDispose(port);
        }
    }
    if (g_client != 0) {
        g_system->clientDispose(g_client);
    }
    g_client = g_in = g_out = 0;
    g_system.reset();
}

// The order matters: disconnecting needs g_in and g_system, which dispose_locked() then resets,
// and the slots are wiped last because the packet reader may look at them until the client is
// gone.
void close_locked() {
    disconnect_all_locked();
    dispose_locked();
    g_open = 0;
    clear_connections_locked();
}

// A failed open leaves the session closed with nothing allocated.
int fail_open_locked() {
    dispose_locked();
    return touch_err_midi_system;
}

} // namespace

// Returns the connected source count, which may be 0, or a negative touch_err_ code. Opening twice
// is refused before anything is stored, so the running session keeps its own callbacks.
int touch_open(touch_packet_fn input_fn, void* input_ctx, touch_setup_fn setup_fn, void* setup_ctx,
               int want_output) {
    std::lock_guard lock(g_lock);
    if (g_open != 0) {
        return touch_err_bad_arguments;
    }
    // Stored before the client exists, because its threads may deliver a notice as soon as
    // clientCreate succeeds.
    g_input_fn.store(input_fn);
    g_input_ctx.store(input_ctx);
    g_setup_fn.store(setup_fn);
    g_setup_ctx.store(setup_ctx);
    g_want_output = want_output != 0 ? 1 : 0;
    clear_connections_locked();
    g_system = currentMidiSystem();

    if (g_system->clientCreate("Ostrel", touch_notify, nullptr, &g_client) != midiNoError) {
        // Set to 0 so that the cleanup does not dispose an object that was not created; the two
        // port failures below do the same.
        g_client = 0;
        return fail_open_locked();
    }
    if (g_system->inputPortCreate(g_client, "Ostrel input", touch_read, nullptr, &g_in) !=
        midiNoError) {
        g_in = 0;
        return fail_open_locked();
    }
    if (g_want_output != 0 &&
        g_system->outputPortCreate(g_client, "Ostrel output", &g_out) != midiNoError) {
        g_out = 0;
        return fail_open_locked();
    }
    // Set before the rescan, which requires an open session.
    g_open = 1;
    return rescan_locked(nullptr);
}

void touch_close() {
    std::lock_guard lock(g_lock);
    if (g_open != 0) {
        close_locked();
    }
}

// The input context identifies who opened the session. An object that did not open it can call
// this on destruction without closing another's session.
void touch_close_if_context(const void* ctx) {
    std::lock_guard lock(g_lock);
    if (g_open != 0 && g_input_ctx.load() == ctx) {
        close_locked();
    }
}

std::int32_t touch_send(std::int32_t role, const std::uint8_t* bytes, std::int32_t length) {
    // Besides refusing forbidden messages, this limits role to 0 or 1, which makes it a valid
    // index into g_dest below.
    const std::int32_t verdict = touch_validate(role, bytes, length);
    if (verdict != touch_ok) {
        return verdict;
    }
    // Held across the send, so a send never overlaps a rescan or a close.
    std::lock_guard lock(g_lock);
    if (g_open == 0 || g_want_output == 0 || g_out == 0 || g_dest[role] == 0) {
        return touch_err_no_output;
    }
    const std::span<const std::uint8_t> message(bytes, static_cast<std::size_t>(length));
    return g_system->send(g_out, g_dest[role], message) == midiNoError ? touch_ok
                                                                       : touch_err_midi_system;
}

std::uint64_t touch_now_ns() {
    return hostNowNs();
}

} // namespace ostrel
