#pragma once

#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// Why the bridge (or the learn tool) could not start. The printed form is what a user sees; the
// exit code is what a command-line front end ends with.
class BridgeError {
public:
    struct OwnerConflict { // programs that may own the MPC Touch, as OwnerCheck lists them
        std::vector<std::string> list;
        bool operator==(const OwnerConflict&) const = default;
    };
    struct LockHeld { // the printed form of the LockError
        std::string text;
        bool operator==(const LockHeld&) const = default;
    };
    struct Config {
        std::string text;
        bool operator==(const Config&) const = default;
    };
    struct Midi { // the printed form of the TouchPortError
        std::string text;
        bool operator==(const Midi&) const = default;
    };
    using Value = std::variant<OwnerConflict, LockHeld, Config, Midi>;

    static BridgeError ownerConflict(std::vector<std::string> list) {
        return BridgeError(OwnerConflict{std::move(list)});
    }
    static BridgeError lockHeld(std::string text) { return BridgeError(LockHeld{std::move(text)}); }
    static BridgeError config(std::string text) { return BridgeError(Config{std::move(text)}); }
    static BridgeError midi(std::string text) { return BridgeError(Midi{std::move(text)}); }

    const Value& value() const { return value_; }
    std::string description() const;
    // 2 when another program holds the Touch or the lock, 1 otherwise.
    int exitCode() const;

    bool operator==(const BridgeError&) const = default;

private:
    explicit BridgeError(Value value) : value_(std::move(value)) {}
    Value value_;
};

} // namespace ostrel
