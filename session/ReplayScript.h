#pragma once

#include "core/Messages.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// One line of an ostrel-replay script: a core input, or a move of the virtual clock.
struct ReplayCommand {
    struct Start {
        bool operator==(const Start&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    struct Connect {
        bool operator==(const Connect&) const = default;
    };
    struct Disconnect {
        bool operator==(const Disconnect&) const = default;
    };
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct Refresh {
        bool litOnly = false;
        bool operator==(const Refresh&) const = default;
    };
    struct Advance {
        std::int64_t ms = 0;
        bool operator==(const Advance&) const = default;
    };

    std::variant<TouchMessage, SampleEvent, CoreTimer, Start, Stop, Connect, Disconnect, Status,
                 Refresh, Advance>
        value;

    bool operator==(const ReplayCommand&) const = default;
};

// Reads one script line. Blank lines and comments (first non-blank character '#') give no
// command; a line that is not a command gives the reason.
std::expected<std::optional<ReplayCommand>, std::string> parseReplayLine(std::string_view line);

// The script line that reads back as `command` (no newline).
std::string replayLine(const ReplayCommand& command);

// A configuration file's SHA-256 as a capture records it, so a replay can tell it was made with
// other files: `file` is "profile", "mapping" or "controls".
struct ConfigDigest {
    std::string file;
    std::string sha256; // lower-case hex
    bool operator==(const ConfigDigest&) const = default;
};

// "# config FILE sha256 HEX": a comment to every other reader of the script.
std::string configDigestLine(const ConfigDigest& digest);
std::optional<ConfigDigest> parseConfigDigestLine(std::string_view line);

} // namespace ostrel
