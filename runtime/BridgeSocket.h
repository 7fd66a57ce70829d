#pragma once

#include "platform/SerialQueue.h"

#include <boost/url/url.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class WebSocketClient;

// The bridge's end of the emulator's WebSocket: keeps one connection alive while running
// (reconnecting one retry delay after any failure or close), hands every text frame to its owner
// and sends text frames for it. Every bit of state, and every callback, lives on the owner's
// queue, so socket events and the owner's other work never interleave.
class BridgeSocket : public std::enable_shared_from_this<BridgeSocket> {
public:
    struct Timing {
        std::chrono::milliseconds retryDelay{1000};
        // Keep-alive pings go out this long after the last frame received; a peer that answers
        // nothing for two of these counts as lost.
        std::chrono::milliseconds pingInterval{5000};
        // For the TCP connect and for the WebSocket handshake, each.
        std::chrono::milliseconds connectTimeout{5000};
    };

    // The largest frame taken from the emulator. Its biggest, the hello with every LED and pad of
    // a full panel, is under 4 KiB even with all 128 note numbers as LEDs and 128 pads; anything
    // far beyond is not the emulator speaking, and reading it would only cost memory and stall
    // the queue that also carries the Touch's input. A bigger one fails the connection.
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    // Frames waiting to be written, in bytes, past which the emulator counts as not taking
    // them: the connection fails (a reconnect resends the state). Frames are tens of bytes, so
    // this is thousands of them, far past any burst of playing.
    static constexpr std::size_t maxWaitingBytes = 1024 * 1024;

    // The queue must outlive the socket. The URL is a ws: URL with a host.
    static std::shared_ptr<BridgeSocket> create(boost::urls::url url, SerialQueue& queue,
                                                Timing timing);
    static std::shared_ptr<BridgeSocket> create(boost::urls::url url, SerialQueue& queue) {
        return create(std::move(url), queue, Timing{});
    }

    // Set before start(); all four are called on the queue.
    std::function<void()> onOpen;                   // the connection became usable
    std::function<void()> onClose;                  // an open connection was lost
    std::function<void(const std::string&)> onText; // one received text frame
    std::function<void(const std::string&)> onLog;  // one log line

    // Returns at once; connecting happens on the queue.
    void start();
    // Terminal: closes the connection (going away) and cancels everything outstanding; no
    // callback runs after it returns. Must not be called from the queue.
    void stop();
    // Sends one text frame when open (false and the text dropped otherwise). A send that later
    // fails counts as a lost connection. From the queue or from any other thread.
    bool send(std::string text);
    bool connected();

    const boost::urls::url& url() const { return url_; }

private:
    BridgeSocket(boost::urls::url url, SerialQueue& queue, Timing timing);

    void connect();
    void open();
    void fail();
    bool enqueue(std::string text);
    void log(const std::string& line);

    boost::urls::url url_;
    SerialQueue& queue_;
    Timing timing_;
    // Everything below is touched only on the queue.
    std::shared_ptr<WebSocketClient> client_; // the current attempt or connection
    bool running_ = false;
    bool stopped_ = false;
    bool isOpen_ = false;
    bool loggedDown_ = false;
};

} // namespace ostrel
