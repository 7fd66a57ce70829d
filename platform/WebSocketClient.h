#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

class SerialQueue;

// One WebSocket client connection, from connecting to closing: connects (looking the host up
// first unless it is an address) within a time-out, shakes hands within the same time-out, then
// reads every message and keeps the peer answering with pings, and writes text frames one at a
// time in the order sent. It moves bytes and keeps time only; what a message means, what a loss
// means and when to try again are its owner's. One object is one attempt: after a failure the
// owner makes a new one.
//
// Everything runs on the owner's queue: connect() and every call below are made there, and every
// callback runs there. No callback runs once close() or cancel() has been called or a failure has
// been reported.
class WebSocketClient {
public:
    struct Options {
        // A name to look up, or an address to connect to directly.
        std::string host;
        std::uint16_t port = 80;
        // The handshake's Host field, e.g. "127.0.0.1:8765", and its target.
        std::string hostField;
        std::string target = "/";
        // For the lookup and TCP connect together, and for the handshake.
        std::chrono::milliseconds connectTimeout{5000};
        // Keep-alive pings go out this long after the last frame received; a peer that answers
        // nothing for two of these counts as lost.
        std::chrono::milliseconds pingInterval{5000};
        // A message announced as longer fails the connection before its bytes are read.
        std::size_t maxMessageBytes = 64 * 1024;
        // Frames up to this size are written on the spot, when nothing is being written and the
        // kernel can take them right now; larger ones, and all when 0, are written asynchronously.
        std::size_t writeNowMaxBytes = 0;
    };

    // One received message, valid during the call only.
    struct Message {
        std::span<const std::uint8_t> bytes;
        bool isText = false;

        std::string_view text() const {
            return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        }
    };

    struct Failure {
        // The peer announced a message over maxMessageBytes (closed with "message too big").
        bool messageTooBig = false;
        // The system's description of the error, e.g. "Connection refused".
        std::string reason;
    };

    struct Callbacks {
        // The handshake has completed; reading has begun, so this comes before any message.
        std::function<void()> onOpen;
        std::function<void(const Message&)> onMessage;
        // The attempt or the connection failed; the last callback.
        std::function<void(const Failure&)> onFail;
    };

    // Starts connecting on the queue's executor, from the queue. The queue must outlive the
    // client.
    static std::shared_ptr<WebSocketClient> connect(SerialQueue& queue, Options options,
                                                    Callbacks callbacks);

    // Ends the connection on the queue, as cancel() does, wherever the last owner lets go: a
    // client dropped without close() would otherwise stay connected, reading forever.
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Sends one text frame while open: false when not open, or when writing it on the spot
    // failed, in which case onFail has been called before this returns. A frame that fails
    // later is reported through onFail.
    bool send(std::string text);
    // Bytes of frames sent and not yet written.
    std::size_t waitingBytes() const;
    // Sends a close (going away) without waiting for the answer, then ends the connection.
    void close();
    // Ends the attempt or the connection at once, with no close frame.
    void cancel();

private:
    struct Chain;
    explicit WebSocketClient(std::shared_ptr<Chain> chain);

    std::shared_ptr<Chain> chain_;
};

} // namespace ostrel
