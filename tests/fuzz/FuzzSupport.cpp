/*
 * Gives the fuzz targets a way to fail, the shipped configuration objects and a check on outgoing
 * MIDI. The check unwraps nested effects down to their bytes, then scans these message by message,
 * with the status byte deciding how many data bytes must follow. Every failure ends in require,
 * which prints the broken property and aborts.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "config/Bytes.h"
#include "config/ConfigLoading.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

namespace ostrel::fuzz {

void require(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property violated: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        // Aborting makes the fuzzer treat the input as a crash, and unlike assert it also works in
        // builds with NDEBUG.
        std::abort();
    }
}

JSONValue shippedObject(const std::string& relativePath) {
    auto object = readObjectFile(std::string(OSTREL_SOURCE_DIR) + "/" + relativePath);
    if (!object) {
        // This call does not return, so the dereference below is reached only with a loaded
        // object.
        require(false, relativePath + ": " + object.error().description());
    }
    return std::move(*object);
}

namespace {

// Data bytes after a status byte other than SysEx; absent for statuses that start no message
// (undefined system common, a lone end of SysEx).
std::optional<std::size_t> dataBytesOf(std::uint8_t status) {
    // Callers pass only bytes from 0x80 up; a data byte would be counted here as a two-byte
    // message.
    if (status < 0xF0) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 1;
    case 0xF2: // song position
        return 2;
    case 0xF6: // tune request
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 0;
    default:
        return std::nullopt;
    }
}

} // namespace

// Running status is refused: 90 24 7F passes, but 90 24 7F 25 7F fails at 25. An empty span
// passes, so requireWellFormedMidi tests for emptiness itself.
bool isWellFormedMidi(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t status = bytes[at++];
        if (status < 0x80) {
            return false; // a data byte where a message should start
        }
        if (status == 0xF0) {
            // The scan stops at the first byte with the high bit set, which must be F7; even a
            // real-time byte inside SysEx fails.
            while (at < bytes.size() && bytes[at] < 0x80) {
                ++at;
            }
            if (at == bytes.size() || bytes[at] != 0xF7) {
                return false;
            }
            ++at;
            continue;
        }
        auto count = dataBytesOf(status);
        // The index never passes the size, so the unsigned subtraction cannot wrap.
        if (!count || bytes.size() - at < *count) {
            return false;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            if (bytes[at++] >= 0x80) {
                return false;
            }
        }
    }
    return true;
}

void requireWellFormedMidi(const Effects& effects, Checked checked) {
    for (const Effect& effect : effects) {
        std::visit(
            [checked](const auto& e) {
                using Case = std::decay_t<decltype(e)>;
                constexpr bool toSample = std::is_same_v<Case, Effect::ToSample>;
                if constexpr (toSample || std::is_same_v<Case, Effect::ToTouch>) {
                    if (!toSample || checked == Checked::all) {
                        require(!e.bytes.empty() && isWellFormedMidi(e.bytes),
                                "outgoing MIDI is not well formed: " + hexString(e.bytes));
                    }
                } else if constexpr (std::is_same_v<Case, Effect::After>) {
                    // Delayed and batched effects are checked now, at any depth and with the same
                    // scope; effects without MIDI pass unchecked.
                    requireWellFormedMidi(Effects{e.effect}, checked);
                } else if constexpr (std::is_same_v<Case, Effect::Batch>) {
                    requireWellFormedMidi(e.effects, checked);
                }
            },
            effect.value());
    }
}

} // namespace ostrel::fuzz
