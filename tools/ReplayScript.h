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

} // namespace ostrel
