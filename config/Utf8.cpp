/*
 * Encodes single code points as UTF-8 and repairs byte strings that are not valid UTF-8. The
 * repair looks up each non-ASCII byte in leadByte to learn how many bytes must follow and which
 * range the second may have, then copies the sequence or writes one replacement character for the
 * part that failed.
 */
#include "config/Utf8.h"

#include <algorithm>
#include <cstdint>

namespace ostrel {

namespace {

constexpr const char* replacementCharacter = "\xEF\xBF\xBD";

struct LeadByte {
    int continuations; // -1 for a byte that never starts a sequence
    std::uint8_t secondMin;
    std::uint8_t secondMax;
};

// Valid second bytes are narrower after E0, ED, F0 and F4: that excludes overlong forms,
// surrogates and code points above U+10FFFF.
LeadByte leadByte(std::uint8_t byte) {
    // C0 and C1 could only start overlong forms, so they fall through to -1, as do stray
    // continuation bytes and everything from F5 up.
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (byte == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    // Must come before the E1 to EF range, which includes ED and would let surrogates through.
    if (byte == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (byte >= 0xE1 && byte <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (byte == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (byte == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    return {-1, 0, 0};
}

} // namespace

// The code point is not checked, so the caller must keep it at or below 0x10FFFF. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::string replaceInvalidUtf8(std::string bytes) {
    // Pure ASCII is already valid and is returned without building a second string.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<std::uint8_t>(c) < 0x80; })) {
        return bytes;
    }
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        LeadByte lead = leadByte(byte);
        // Counts the lead byte plus the continuation bytes accepted so far. It stops before the
        // first bad byte, which is then examined afresh: E2 82 41 gives one replacement character
        // followed by "A".
        std::size_t length = 1;
        bool complete = lead.continuations > 0;
        for (int k = 1; complete && k <= lead.continuations; ++k) {
            std::uint8_t min = k == 1 ? lead.secondMin : 0x80;
            std::uint8_t max = k == 1 ? lead.secondMax : 0xBF;
            // The bounds test comes first, so a sequence cut off by the end of the string counts
            // as incomplete and is not read past.
            if (i + k >= bytes.size() || static_cast<std::uint8_t>(bytes[i + k]) < min ||
                static_cast<std::uint8_t>(bytes[i + k]) > max) {
                complete = false;
            } else {
                ++length;
            }
        }
        if (complete) {
            out.append(bytes, i, length);
        } else {
            out.append(replacementCharacter);
        }
        // `length` is at least 1, so the loop advances even on an invalid byte.
        i += length;
    }
    return out;
}

} // namespace ostrel
