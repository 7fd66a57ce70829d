#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ostrel {

// Why the Touch MIDI session could not be opened.
class TouchPortError {
public:
    struct CoreMIDI { // the MIDI system refused; code is a touch_ result code
        std::int32_t code = 0;
        bool operator==(const CoreMIDI&) const = default;
    };
    struct AlreadyOpen {
        bool operator==(const AlreadyOpen&) const = default;
    };
    using Value = std::variant<CoreMIDI, AlreadyOpen>;

    static TouchPortError coreMIDI(std::int32_t code) { return TouchPortError(CoreMIDI{code}); }
    static TouchPortError alreadyOpen() { return TouchPortError(AlreadyOpen{}); }

    const Value& value() const { return value_; }
    // The message a user sees.
    std::string description() const;

    bool operator==(const TouchPortError&) const = default;

private:
    explicit TouchPortError(Value value) : value_(value) {}
    Value value_;
};

} // namespace ostrel
