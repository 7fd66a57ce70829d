#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// A real WebSocket server on 127.0.0.1 for tests and benchmarks, standing in for the emulator's
// bridge socket. It runs on a thread of its own, accepts any number of connections on any path
// and records every text frame received, in order. The calls below are safe from any thread;
// those that act on connections return once the server has acted.
class WebSocketTestServer {
public:
    // Port 0 picks a free port.
    explicit WebSocketTestServer(std::uint16_t port = 0);
    ~WebSocketTestServer();
    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>/bridge"
    std::string url() const;

    // Called on the server's thread for each text frame received, after it is recorded.
    void setOnText(std::function<void(const std::string&)> onText);
    // A text frame sent to each new connection as soon as its handshake is answered.
    void setGreeting(std::string text);

    std::vector<std::string> received() const;
    // Connections whose handshake the server has answered and filed. A client has the answer a
    // moment before it is filed, so wait for this count before acting on the server's connections.
    int acceptedCount() const;
    // Connections accepted and not yet closed or seen lost (a silent server sees no loss).
    int openCount() const;
    // The close codes clients sent, in the order they arrived.
    std::vector<std::uint16_t> closeCodes() const;

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // A normal WebSocket close (code 1000) of every connection.
    void closeAll();
    // Drops every connection at once with a TCP reset, no close frame.
    void abortAll();
    // From now on the server keeps its connections' TCP up but reads nothing, so it answers no
    // ping and takes in no frame; later connections get their handshake answered, then nothing.
    void goSilent();

    // Closes everything and ends the thread; the destructor does it when not yet done.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ostrel
