#pragma once

#include "midi/TouchResult.h"

#include <cstdint>

namespace ostrel {

// The lower MIDI layer: plain functions over one process-wide session with the MPC Touch, on the
// current MidiSystem. Roles are 0 (Public) and 1 (Private); failures are the codes of
// TouchResult.h. Nothing here allocates on the send or receive path.

// One Touch endpoint as discovery reports it; a fixed layout so both layers share it.
struct touch_endpoint_info {
    std::int32_t role;
    std::int32_t is_source;
    std::int32_t is_destination; // always !is_source
    char device[64];             // UTF-8, NUL-terminated, cut to fit
    char entity[64];
    char endpoint[96]; // empty when the endpoint has no name of its own
};
static_assert(sizeof(touch_endpoint_info) == 236);

// Called on the MIDI system's receive thread, once per packet; must only hand the bytes on.
using touch_packet_fn = void (*)(std::int32_t role, const std::uint8_t* bytes, std::int32_t length,
                                 std::uint64_t timestamp_ns, void* ctx);
// Called where the MIDI system delivers notifications; must only schedule work.
using touch_setup_fn = void (*)(void* ctx);

// Discovery: needs no session and takes no lock. Copies up to capacity records in scan order.
int touch_list_endpoints(touch_endpoint_info* out, int capacity);

// Connection bookkeeping of the open session.
int touch_rescan(int* changed);
int touch_input_count();
int touch_output_mask();

// The session: the connected-source count, or touch_err_bad_arguments when a session is already
// open, or touch_err_midi_system when the MIDI system refuses the client or a port.
int touch_open(touch_packet_fn input_fn, void* input_ctx, touch_setup_fn setup_fn, void* setup_ctx,
               int want_output);
void touch_close();
// Closes the open session only when it was opened with ctx as its packet context.
void touch_close_if_context(const void* ctx);

std::int32_t touch_validate(std::int32_t role, const std::uint8_t* bytes, std::int32_t length);
std::int32_t touch_send(std::int32_t role, const std::uint8_t* bytes, std::int32_t length);

int touch_startup_count();
int touch_startup_message(int index, std::uint8_t* out, int capacity);
// Sends the start-up sequence on the Public port, sleeping 20 ms after each message.
std::int32_t touch_startup();

std::uint64_t touch_now_ns();

} // namespace ostrel
