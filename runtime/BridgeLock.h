#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// Why the single-instance lock was not taken.
class LockError {
public:
    struct Held { // another process holds it
        std::string path;
        bool operator==(const Held&) const = default;
    };
    struct Io { // the lock file could not be opened; the text says why
        std::string text;
        bool operator==(const Io&) const = default;
    };
    using Value = std::variant<Held, Io>;

    static LockError held(std::string path) { return LockError(Held{std::move(path)}); }
    static LockError io(std::string text) { return LockError(Io{std::move(text)}); }

    const Value& value() const { return value_; }
    std::string description() const;

    bool operator==(const LockError&) const = default;

private:
    explicit LockError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The one bridge of this user: an exclusive advisory lock (flock) on a small file holding the
// holder's process id. The lock lasts while the descriptor is open, so a crashed holder frees it.
class BridgeLock {
public:
    // $XDG_STATE_HOME/ostrel/bridge.lock, or ~/.local/state/ostrel/bridge.lock.
    static std::string defaultPath();

    static std::expected<std::unique_ptr<BridgeLock>, LockError>
    acquire(std::optional<std::string> path = std::nullopt);

    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;
    ~BridgeLock() { release(); }

    // Unlocks and closes; harmless when repeated.
    void release();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    BridgeLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
};

} // namespace ostrel
