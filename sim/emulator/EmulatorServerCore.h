#pragma once

#include "sim/emulator/AudioBacklog.h"
#include "sim/emulator/AudioPacer.h"
#include "sim/emulator/EmulatorServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Which WebSocket a connection is: it decides the first frame, where received text goes and which
// broadcasts reach it.
enum class SocketChannel { bridge, page, audio };

// The port a connection came in on; each holds a bounded number of connections.
enum class ServerPort { http, control, audio };

// One accepted TCP connection of any port. The core holds every live one, so that a stop can
// close them all and tell when the last is gone; each reports its own end with
// EmulatorServerCore::forget.
class EmulatorConnection {
public:
    virtual ~EmulatorConnection() = default;
    // Ends the connection politely (a WebSocket sends its close frame first).
    virtual void close() = 0;
    // Ends it now, whatever is outstanding.
    virtual void abort() = 0;
    virtual void deliverText(SocketChannel, const std::shared_ptr<const std::string>&) {}
    virtual void deliverAudio(const AudioBacklog::Packet&) {}
};

// Everything the server's sockets share; lives on, and is only touched from, the server's queue
// (except the finish flag, which wait() reads). Completion handlers hold it, so it outlives any
// operation still outstanding.
class EmulatorServerCore : public std::enable_shared_from_this<EmulatorServerCore> {
public:
    EmulatorServerCore(boost::asio::io_context& context, std::filesystem::path pageDir,
                       EmulatorServer::Handlers handlers, std::size_t connectionsPerPort);

    // Opens the three listeners; an error text names the port that failed.
    std::expected<EmulatorServer::Ports, std::string> listen(EmulatorServer::Ports ports);
    // Starts accepting and the audio clock.
    void run();
    // Closes the listeners and every connection; ends wait() once the last connection is gone.
    void shutdown();
    void waitFinished();

    // The HTTP port taken by listen(): the page's own origin names it.
    std::uint16_t httpPort() const { return httpPort_; }

    void broadcastText(SocketChannel channel, std::string text);
    // See EmulatorServer::stallAudio and cutAudio.
    void stallAudio(std::chrono::milliseconds duration);
    void cutAudio();
    // An upgrade request already read and let through, for the WebSocket of that channel.
    void upgrade(boost::beast::tcp_stream stream,
                 boost::beast::http::request<boost::beast::http::string_body> request,
                 SocketChannel channel);
    void forget(const EmulatorConnection* connection);
    // Around a bridge's or a page's text, which may start a sound: the silence gathered for a batch
    // goes out first, and a sound it started is paced a packet at a time from the next packet on.
    void beforeInput();
    void afterInput();
    // Ends a plain TCP connection: what was written goes out, the socket closes, and the
    // connection is forgotten (which may destroy it, so the socket is not touched after).
    void closeAndForget(boost::asio::ip::tcp::socket& socket, const EmulatorConnection* connection);

    boost::asio::io_context& context;
    const std::filesystem::path pageDir;
    const EmulatorServer::Handlers handlers;

private:
    struct Held {
        std::shared_ptr<EmulatorConnection> connection;
        ServerPort port;
    };

    void accept(boost::asio::ip::tcp::acceptor& acceptor, ServerPort port);
    // Serves a newly accepted socket, or refuses it when its port is full.
    void admit(boost::asio::ip::tcp::socket socket, ServerPort port);
    void adopt(std::shared_ptr<EmulatorConnection> connection, ServerPort port);
    void armAudio();
    void produceAudio();
    void noteSilence(std::int64_t nowNs);
    void finishIfDone();

    boost::asio::ip::tcp::acceptor httpAcceptor_;
    boost::asio::ip::tcp::acceptor controlAcceptor_;
    boost::asio::ip::tcp::acceptor audioAcceptor_;
    boost::asio::steady_timer audioTimer_;
    std::optional<AudioPacer> pacer_;
    // Until this reading of the host clock, packets are rendered but reach no listener.
    std::int64_t audioStalledUntilNs_ = 0;
    // Since when (host clock) every packet rendered has been silent, while they are.
    std::optional<std::int64_t> silentSinceNs_;
    // The timer waits for a batch of silent packets rather than the next one.
    bool batching_ = false;
    // Counts the timer's waits, so a wait overtaken by a newer one does nothing when it ends.
    std::uint64_t audioWaits_ = 0;
    // Bounds how long a stop waits for peers to answer the close.
    boost::asio::steady_timer closeDeadline_;
    const std::size_t connectionsPerPort_;
    std::uint16_t httpPort_ = 0;
    // Oldest first.
    std::vector<Held> connections_;
    bool stopping_ = false;

    std::mutex finishMutex_;
    std::condition_variable finishChanged_;
    bool finished_ = false;
};

} // namespace ostrel
