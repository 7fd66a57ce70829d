#pragma once

#include "ControlPort.h"

#include "platform/SerialQueue.h"
#include "runtime/BridgeSocket.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The clients the emulator's tests talk to it with: plain HTTP, the control port, and a
// WebSocket that records every text frame.
namespace ostrel::testing {

inline boost::beast::http::response<boost::beast::http::string_body>
request(std::uint16_t port, std::string target,
        boost::beast::http::verb method = boost::beast::http::verb::get) {
    namespace http = boost::beast::http;
    boost::asio::io_context context;
    auto socket = connectTo(context, port);
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    return parser.release();
}

// A WebSocket on the emulator's bridge or page socket, on the bridge's own client, keeping
// every text frame it receives; it reconnects as the bridge does.
class FrameClient {
public:
    FrameClient(SerialQueue& queue, std::uint16_t port, const std::string& path) {
        const std::string text = "ws://127.0.0.1:" + std::to_string(port) + path;
        socket_ = BridgeSocket::create(boost::urls::url(*boost::urls::parse_uri(text)), queue);
        socket_->onText = [this](const std::string& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
        };
        socket_->start();
    }
    ~FrameClient() { socket_->stop(); }
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    bool send(std::string text) { return socket_->send(std::move(text)); }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Whether any frame received so far contains `part`.
    bool heard(const std::string& part) {
        std::lock_guard lock(mutex_);
        return std::any_of(frames_.begin(), frames_.end(), [&](const std::string& frame) {
            return frame.find(part) != std::string::npos;
        });
    }

private:
    std::shared_ptr<BridgeSocket> socket_;
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

} // namespace ostrel::testing
