/*
 * Walks the MIDI system's sources and devices for endpoints of an MPC Touch that is online and
 * gives each one role 0 or 1. A scan collects them in a touch_scan, which is then either copied
 * out as records for a caller or compared with the open session's g_src and g_dest. The session is
 * reconnected only when that comparison finds a difference. Functions ending in _locked rely on
 * the caller holding g_lock, while listing reads no session state and so needs no lock.
 */
#include "midi/TouchSessionState.h"
#include "platform/MidiSystemSelection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace ostrel {

using namespace touch_session;

namespace {

// add_cand drops endpoints beyond this number without reporting it. TouchPorts::list sizes its
// buffer to the same 32.
constexpr int max_cands = 32;

struct touch_cand {
    touch_endpoint_info info;
    // Kept outside info, which is the part handed to callers; the ref serves to spot duplicates
    // and to connect.
    MidiEndpointRef ref;
};

// Fixed storage on the caller's stack: discovery allocates nothing.
struct touch_scan {
    std::array<touch_cand, max_cands> cands;
    int count = 0;
};

bool contains_ci(const char* text, const char* word) {
    return strcasestr(text, word) != nullptr;
}

// A name that cannot be read is empty.
void read_name(MidiSystem& sys, MidiObjectRef object, char* out, std::size_t capacity) {
    out[0] = '\0';
    if (sys.name(object, out, capacity) != midiNoError) {
        out[0] = '\0';
    }
}

// A flag that cannot be read is 0: online, not private.
std::int32_t read_int(MidiSystem& sys, MidiObjectRef object, MidiIntegerProperty property) {
    std::int32_t value = 0;
    return sys.integerProperty(object, property, &value) == midiNoError ? value : 0;
}

// The name is filled in even when the answer is false. Taking the array by reference keeps sizeof
// at 64 rather than the size of a pointer.
bool is_online_touch(MidiSystem& sys, MidiDeviceRef device, char (&name)[64]) {
    read_name(sys, device, name, sizeof name);
    return contains_ci(name, "MPC Touch") &&
           read_int(sys, device, MidiIntegerProperty::Offline) == 0;
}

// 0 Public, 1 Private, -1 not a Touch port.
int classify(MidiSystem& sys, MidiEntityRef entity, MidiEndpointRef endpoint,
             const char* entity_name) {
    char endpoint_name[96] = "";
    // The device walk passes 0 here, so only the entity's name and flag decide the role there.
    if (endpoint != 0) {
        read_name(sys, endpoint, endpoint_name, sizeof endpoint_name);
    }
    // The Touch also exposes a plain "MIDI Port" entity that is neither of its two ports.
    if (contains_ci(entity_name, "MIDI Port")) {
        return -1;
    }
    // Tested before the Public names, so an entity named "Public" whose private flag is 1 still
    // gets role 1.
    if (read_int(sys, entity, MidiIntegerProperty::Private) == 1 ||
        (endpoint != 0 && read_int(sys, endpoint, MidiIntegerProperty::Private) == 1) ||
        contains_ci(entity_name, "Private")) {
        return 1;
    }
    if (contains_ci(entity_name, "Public") || contains_ci(endpoint_name, "Public")) {
        return 0;
    }
    return -1;
}

void add_cand(MidiSystem& sys, touch_scan& scan, MidiEndpointRef ref, int is_source, int role,
              const char* device_name, const char* entity_name) {
    if (scan.count == max_cands) {
        return;
    }
    // Both walks in collect can meet the same source. The first entry wins, along with the role
    // and names it was given.
    for (int i = 0; i < scan.count; ++i) {
        if (scan.cands[i].ref == ref && scan.cands[i].info.is_source == is_source) {
            return;
        }
    }
    touch_cand& cand = scan.cands[scan.count++];
    // touch_scan leaves its array uninitialised, so the slot is cleared before its fields are set.
    cand = {};
    cand.ref = ref;
    cand.info.role = role;
    cand.info.is_source = is_source;
    cand.info.is_destination = !is_source;
    std::snprintf(cand.info.device, sizeof cand.info.device, "%s", device_name);
    std::snprintf(cand.info.entity, sizeof cand.info.entity, "%s", entity_name);
    read_name(sys, ref, cand.info.endpoint, sizeof cand.info.endpoint);
}

// Sources first, so a source keeps the role its own name gives it; then every entity of every
// Touch device, which adds the destinations.
void collect(MidiSystem& sys, touch_scan& scan) {
    const int sources = sys.numberOfSources();
    for (int i = 0; i < sources; ++i) {
        const MidiEndpointRef source = sys.source(i);
        MidiEntityRef entity = 0;
        MidiDeviceRef device = 0;
        if (sys.endpointEntity(source, &entity) != midiNoError || entity == 0 ||
            sys.entityDevice(entity, &device) != midiNoError || device == 0) {
            continue;
        }
        char device_name[64];
        if (!is_online_touch(sys, device, device_name)) {
            continue;
        }
        char entity_name[64];
        read_name(sys, entity, entity_name, sizeof entity_name);
        const int role = classify(sys, entity, source, entity_name);
        if (role >= 0) {
            add_cand(sys, scan, source, 1, role, device_name, entity_name);
        }
    }

    const int devices = sys.numberOfDevices();
    for (int d = 0; d < devices; ++d) {
        const MidiDeviceRef device = sys.device(d);
        char device_name[64];
        if (!is_online_touch(sys, device, device_name)) {
            continue;
        }
        const int entities = sys.numberOfEntities(device);
        for (int e = 0; e < entities; ++e) {
            const MidiEntityRef entity = sys.entity(device, e);
            char entity_name[64];
            read_name(sys, entity, entity_name, sizeof entity_name);
            // One role covers every endpoint of the entity. A source recognised only by its own
            // name was already added by the first walk.
            const int role = classify(sys, entity, 0, entity_name);
            if (role < 0) {
                continue;
            }
            const int entity_sources = sys.numberOfSources(entity);
            for (int s = 0; s < entity_sources; ++s) {
                add_cand(sys, scan, sys.source(entity, s), 1, role, device_name, entity_name);
            }
            const int destinations = sys.numberOfDestinations(entity);
            for (int s = 0; s < destinations; ++s) {
                add_cand(sys, scan, sys.destination(entity, s), 0, role, device_name, entity_name);
            }
        }
    }
}

struct new_source {
    MidiEndpointRef ref;
    std::int32_t role;
};

// The role must match as well as the ref, so a source that changed sides counts as new.
bool has_connected_slot(const new_source& source) {
    for (const src_slot& slot : g_src) {
        if (slot.connected.load() != 0 && slot.ref.load() == source.ref &&
            slot.role.load() == source.role) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns the number of records copied, not found: with 5 endpoints and a capacity of 3 the result
// is 3.
int touch_list_endpoints(touch_endpoint_info* out, int capacity) {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    touch_scan scan;
    collect(*currentMidiSystem(), scan);
    const int copied = std::min(scan.count, capacity);
    for (int i = 0; i < copied; ++i) {
        out[i] = scan.cands[i].info;
    }
    return copied;
}

namespace touch_session {

void disconnect_all_locked() {
    for (src_slot& slot : g_src) {
        if (slot.connected.load() != 0) {
            // Only the flag is cleared; the ref stays in the slot because the disconnect call
            // still needs it.
            slot.connected.store(0);
            g_system->portDisconnectSource(g_in, slot.ref.load());
        }
    }
}

// Needs an open session, since g_system is used unchecked. Returns how many sources are connected;
// changed may be null.
int rescan_locked(int* changed) {
    touch_scan scan;
    collect(*g_system, scan);

    new_source sources[max_sources];
    int source_count = 0;
    MidiEndpointRef dest[2] = {0, 0};
    for (int i = 0; i < scan.count; ++i) {
        const touch_cand& cand = scan.cands[i];
        if (cand.info.is_source != 0) {
            if (source_count < max_sources) {
                sources[source_count++] = {cand.ref, cand.info.role};
            }
        } else if (dest[cand.info.role] == 0) {
            // The first destination found for a role wins and 0 means none: with refs 7 and 9 both
            // Public, dest[0] stays 7.
            dest[cand.info.role] = cand.ref;
        }
    }

    int connected = 0;
    for (const src_slot& slot : g_src) {
        connected += slot.connected.load() != 0 ? 1 : 0;
    }
    // Equal counts alone prove nothing: with A and B connected and A and C found, both are 2, and
    // only the missing slot for C shows the change. A source that failed to connect leaves the
    // counts unequal, so the next rescan tries it again.
    bool is_changed = connected != source_count;
    for (int j = 0; j < source_count && !is_changed; ++j) {
        is_changed = !has_connected_slot(sources[j]);
    }
    is_changed = is_changed || dest[0] != g_dest[0] || dest[1] != g_dest[1];
    if (changed != nullptr) {
        *changed = is_changed ? 1 : 0;
    }
    // Leaving early keeps working connections untouched, so a rescan without changes does not
    // interrupt input.
    if (!is_changed) {
        return g_input_count;
    }

    disconnect_all_locked();
    int succeeded = 0;
    for (int j = 0; j < source_count; ++j) {
        src_slot& slot = g_src[j];
        // The slot is filled before its address goes to the MIDI system, so whatever reads it from
        // then on finds role and ref in place.
        slot.role.store(sources[j].role);
        slot.ref.store(sources[j].ref);
        slot.connected.store(1);
        if (g_system->portConnectSource(g_in, sources[j].ref, &slot) == midiNoError) {
            ++succeeded;
        } else {
            slot.connected.store(0);
        }
    }
    g_dest[0] = dest[0];
    g_dest[1] = dest[1];
    g_input_count = succeeded;
    return succeeded;
}

} // namespace touch_session

// Without an open session this returns 0 and leaves *changed as it was, so the caller must
// initialise it.
int touch_rescan(int* changed) {
    std::lock_guard lock(g_lock);
    return g_open != 0 ? rescan_locked(changed) : 0;
}

int touch_input_count() {
    std::lock_guard lock(g_lock);
    return g_input_count;
}

// Bit 0 stands for Public and bit 1 for Private, so 3 means both and 2 only Private. A session
// opened without output reports 0 even if destinations were found.
int touch_output_mask() {
    std::lock_guard lock(g_lock);
    if (g_open == 0 || g_want_output == 0) {
        return 0;
    }
    return (g_dest[0] != 0 ? 1 : 0) | (g_dest[1] != 0 ? 2 : 0);
}

} // namespace ostrel
