#pragma once

// The one Touch session's file-level state, shared by the session and discovery sources of the
// touch_ layer and by nothing else.

#include "midi/TouchLayer.h"
#include "platform/MidiSystem.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ostrel::touch_session {

inline constexpr int max_sources = 16;

// A connected source. Its address is the connection context the MIDI system hands back with
// every packet, so the slots live at fixed addresses for the life of the process. The packet
// reader reads them without g_lock, hence the atomics.
struct src_slot {
    std::atomic<std::int32_t> role{0};
    std::atomic<std::int32_t> connected{0};
    std::atomic<MidiEndpointRef> ref{0};
};

// Guards everything below except what the packet reader and notification handler read (atomics).
extern std::mutex g_lock;
extern int g_open;
extern int g_want_output;
extern std::shared_ptr<MidiSystem> g_system; // the system the open session runs on
extern MidiClientRef g_client;
extern MidiPortRef g_in;
extern MidiPortRef g_out;
extern src_slot g_src[max_sources];
extern MidiEndpointRef g_dest[2]; // [0] Public, [1] Private; 0 = absent
extern int g_input_count;

// Reconnects the input port to the Touch sources found now; the caller holds g_lock and the
// session is open. Returns the connected count; *changed (when given) says whether anything moved.
int rescan_locked(int* changed);

// Clears every connected slot's flag and disconnects its source; the caller holds g_lock.
void disconnect_all_locked();

} // namespace ostrel::touch_session
