/*
 * Wraps the lower layer's plain functions in an object that deals in PortRole, spans, strings and
 * std::expected. open passes this object's address as the context of both callbacks, and the
 * trampolines cast it back to reach onPacket and onSetupChanged. The object must therefore stay at
 * the same address while its session is open. The trampolines read the handlers without a lock, so
 * they belong in place before open.
 */
#include "midi/TouchPorts.h"

#include "config/Utf8.h"
#include "midi/TouchLayer.h"

#include <array>
#include <cstring>
#include <limits>

namespace ostrel {

namespace {

constexpr std::int32_t rawRole(PortRole role) {
    return role == PortRole::Private ? 1 : 0;
}
// Any value other than 1 becomes Public.
constexpr PortRole roleFromRaw(std::int32_t role) {
    return role == 1 ? PortRole::Private : PortRole::Public;
}

void packetTrampoline(std::int32_t role, const std::uint8_t* bytes, std::int32_t length,
                      std::uint64_t timestampNs, void* ctx) {
    if (ctx == nullptr || bytes == nullptr || length <= 0) {
        return;
    }
    const auto& ports = *static_cast<const TouchPorts*>(ctx);
    if (ports.onPacket) {
        // The bytes are copied into a Bytes of their own, so the handler does not depend on the
        // lower layer's buffer.
        ports.onPacket(roleFromRaw(role), Bytes(bytes, bytes + length), timestampNs);
    }
}

void setupTrampoline(void* ctx) {
    if (ctx == nullptr) {
        return;
    }
    const auto& ports = *static_cast<const TouchPorts*>(ctx);
    if (ports.onSetupChanged) {
        ports.onSetupChanged();
    }
}

// A byte count the lower layer cannot take is passed as -1, which it refuses as bad arguments.
std::int32_t lengthFor(std::span<const std::uint8_t> bytes) {
    return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(bytes.size())
               : -1;
}

// strnlen stops at N even when no NUL is found. A name cut to fit can end in the middle of a UTF-8
// character, which replaceInvalidUtf8 then repairs.
template <std::size_t N> std::string decodedName(const char (&buffer)[N]) {
    return replaceInvalidUtf8(std::string(buffer, ::strnlen(buffer, N)));
}

} // namespace

TouchPorts::~TouchPorts() {
    // Passing this as the context matters when open failed because another object holds the
    // session: that session must survive this destructor.
    touch_close_if_context(this);
}

std::expected<int, TouchPortError> TouchPorts::open(bool output) {
    const int result = touch_open(packetTrampoline, this, setupTrampoline, this, output ? 1 : 0);
    // Told apart before the general failure test, because this code means that a session already
    // exists.
    if (result == touch_err_bad_arguments) {
        return std::unexpected(TouchPortError::alreadyOpen());
    }
    if (result < 0) {
        return std::unexpected(TouchPortError::coreMIDI(result));
    }
    return result;
}

void TouchPorts::close() {
    touch_close();
}

std::int32_t TouchPorts::send(PortRole role, std::span<const std::uint8_t> bytes) {
    return touch_send(rawRole(role), bytes.data(), lengthFor(bytes));
}

std::int32_t TouchPorts::validate(PortRole role, std::span<const std::uint8_t> bytes) {
    return touch_validate(rawRole(role), bytes.data(), lengthFor(bytes));
}

std::int32_t TouchPorts::startup() {
    return touch_startup();
}

TouchPorts::RescanResult TouchPorts::rescan() {
    // Stays 0 when no session is open, which gives a count of 0 and no change.
    int changed = 0;
    const int count = touch_rescan(&changed);
    return {count, changed != 0};
}

int TouchPorts::inputCount() const {
    return touch_input_count();
}

int TouchPorts::outputMask() const {
    return touch_output_mask();
}

std::vector<Bytes> TouchPorts::startupMessages() {
    std::vector<Bytes> messages;
    for (int i = 0; i < touch_startup_count(); ++i) {
        std::array<std::uint8_t, 32> buffer{};
        const int length = touch_startup_message(i, buffer.data(), static_cast<int>(buffer.size()));
        // A length of 0 or less adds nothing, so the list can be shorter than touch_startup_count.
        if (length > 0) {
            messages.emplace_back(buffer.begin(), buffer.begin() + length);
        }
    }
    return messages;
}

std::string TouchPorts::errorString(std::int32_t code) {
    return touch_error_string(code);
}

std::uint64_t TouchPorts::nowNs() {
    return touch_now_ns();
}

std::vector<TouchEndpoint> TouchPorts::list() {
    // As large as a full scan, so the copy cuts nothing off.
    std::array<touch_endpoint_info, 32> infos{};
    const int count = touch_list_endpoints(infos.data(), static_cast<int>(infos.size()));
    std::vector<TouchEndpoint> endpoints;
    for (int i = 0; i < count; ++i) {
        const touch_endpoint_info& info = infos[i];
        endpoints.push_back({.role = roleFromRaw(info.role),
                             .isSource = info.is_source != 0,
                             .isDestination = info.is_destination != 0,
                             .device = decodedName(info.device),
                             .entity = decodedName(info.entity),
                             .endpoint = decodedName(info.endpoint)});
    }
    return endpoints;
}

} // namespace ostrel
