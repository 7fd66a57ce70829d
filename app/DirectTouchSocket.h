#pragma once

#include "app/DirectTouchReceiver.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ostrel {

// The direct-touch endpoint on Linux: a Unix datagram socket file in a folder of this user's that
// no other account may enter ($XDG_RUNTIME_DIR/ostrel, 0700), so no one else can take its name
// first or send to it. A lock file beside it is held while listening: a second receiver of the
// same user fails to take it, which is how a second app learns that one is already listening,
// and a socket file left by a receiver that died is replaced. The event loop watches fd() and
// calls readPending() when it is readable; the socket never blocks.
//
// The folder keeps other users out, but not this user's own sandboxed programs, nor root's: every
// datagram also carries its sender's credentials and only those of this user reach the handler;
// the rest are counted and logged a few times, never once each.
class DirectTouchSocket : public DirectTouchPort {
public:
    using Log = DirectTouchReceiver::Log;

    // At most this many datagrams are taken per readPending(), so a flood cannot hold the thread
    // that reads them; the rest wait for the next wake-up.
    static constexpr int readsPerWakeUp = 8;
    // Datagrams from other users are logged at most once in this long.
    static constexpr std::chrono::seconds foreignLogInterval{10};

    // The socket file's name the installed touch driver sends to, unless the user sets another.
    static constexpr const char* defaultName = "direct-touch";
    // Where the socket files are: $XDG_RUNTIME_DIR/ostrel, or, where that is unset, a folder
    // under the state folder ($XDG_STATE_HOME/ostrel/run).
    static std::string folder();

    // Listens on folder()/`name`. Absent when another receiver of this user listens there, or the
    // socket cannot be had; why, when it is not the other receiver, goes to `log`.
    static std::unique_ptr<DirectTouchSocket>
    open(const std::string& name, DirectTouchReceiver::Handler handler, Log log = {});
    ~DirectTouchSocket() override;
    DirectTouchSocket(const DirectTouchSocket&) = delete;
    DirectTouchSocket& operator=(const DirectTouchSocket&) = delete;

    int fd() const { return fd_; }
    // Hands the waiting datagrams of this user to the handler, in arrival order, up to
    // readsPerWakeUp of them. One longer than any touch message is dropped whole rather than cut
    // to size.
    void readPending();
    // Datagrams dropped because another user (or no known user) sent them.
    std::int64_t foreignDropped() const { return foreignDropped_; }

private:
    DirectTouchSocket(int fd, int lock, std::string path, DirectTouchReceiver::Handler handler,
                      Log log)
        : fd_(fd), lock_(lock), path_(std::move(path)), handler_(std::move(handler)),
          log_(std::move(log)) {}

    void dropForeign(std::optional<uid_t> sender);

    int fd_;
    int lock_;
    std::string path_;
    DirectTouchReceiver::Handler handler_;
    Log log_;
    std::int64_t foreignDropped_ = 0;
    std::int64_t foreignUnlogged_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastForeignLog_;
};

} // namespace ostrel
