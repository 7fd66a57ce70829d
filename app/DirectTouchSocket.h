#pragma once

#include "app/DirectTouchReceiver.h"

#include <memory>
#include <string>

namespace ostrel {

// The direct-touch endpoint on Linux: a Unix datagram socket bound to a name in the abstract
// namespace, so it needs no file and vanishes with the process. Binding fails while another
// receiver holds the name, which is how a second app learns that one is already listening. The
// event loop watches fd() and calls readPending() when it is readable; the socket never blocks.
class DirectTouchSocket : public DirectTouchPort {
public:
    // The name the installed touch driver sends to, unless the user sets another.
    static constexpr const char* defaultName = "ostrel.direct-touch";

    // Absent when the name is taken or no socket can be made.
    static std::unique_ptr<DirectTouchSocket> open(const std::string& name,
                                                   DirectTouchReceiver::Handler handler);
    ~DirectTouchSocket() override;
    DirectTouchSocket(const DirectTouchSocket&) = delete;
    DirectTouchSocket& operator=(const DirectTouchSocket&) = delete;

    int fd() const { return fd_; }
    // Hands every waiting datagram to the handler, in arrival order. One longer than any touch
    // message is dropped whole rather than cut to size.
    void readPending();

private:
    DirectTouchSocket(int fd, DirectTouchReceiver::Handler handler)
        : fd_(fd), handler_(std::move(handler)) {}

    int fd_;
    DirectTouchReceiver::Handler handler_;
};

} // namespace ostrel
