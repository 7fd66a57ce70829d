#pragma once

#include "app/DirectTouchReceiver.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ostrel {

// The direct-touch endpoint on Linux: a Unix datagram socket bound to a name in the abstract
// namespace, so it needs no file and vanishes with the process. Binding fails while another
// receiver holds the name, which is how a second app learns that one is already listening. The
// event loop watches fd() and calls readPending() when it is readable; the socket never blocks.
//
// An abstract name has no permissions: any local user, or a sandboxed program with network
// access, can send to it. So every datagram carries its sender's credentials and only those of
// this user reach the handler; the rest are counted and logged a few times, never once each.
class DirectTouchSocket : public DirectTouchPort {
public:
    using Log = DirectTouchReceiver::Log;

    // At most this many datagrams are taken per readPending(), so a flood cannot hold the thread
    // that reads them; the rest wait for the next wake-up.
    static constexpr int readsPerWakeUp = 8;
    // Datagrams from other users are logged at most once in this long.
    static constexpr std::chrono::seconds foreignLogInterval{10};

    // The name the installed touch driver sends to, unless the user sets another: one per user,
    // so two desktop sessions on one machine never meet.
    static std::string defaultName();

    // Absent when the name is taken or no socket can be made.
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
    DirectTouchSocket(int fd, DirectTouchReceiver::Handler handler, Log log)
        : fd_(fd), handler_(std::move(handler)), log_(std::move(log)) {}

    void dropForeign(std::optional<uid_t> sender);

    int fd_;
    DirectTouchReceiver::Handler handler_;
    Log log_;
    std::int64_t foreignDropped_ = 0;
    std::int64_t foreignUnlogged_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastForeignLog_;
};

} // namespace ostrel
