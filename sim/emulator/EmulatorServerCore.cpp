#include "sim/emulator/EmulatorServerCore.h"

#include "config/EmulatorAddress.h"
#include "platform/HostClock.h"
#include "platform/LoopbackPeer.h"
#include "sim/emulator/EmulatorServerSessions.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include <unistd.h>

namespace ostrel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a stop waits for peers to answer the WebSocket close before cutting them off.
constexpr std::chrono::seconds closeGrace{2};
// A failing accept (out of descriptors, say) is retried after this pause instead of spinning.
constexpr std::chrono::milliseconds acceptRetry{100};

constexpr std::size_t packetBytes = AudioPacer::packetFrames * 2 * sizeof(std::int16_t);
// An emulator with nothing to mix has no reason to wake for every packet: once it has been silent
// this long, its silence goes out a batch at a time, one message of this many packets. The wait
// comes after the listener's own (it plays silence for a second before it asks its output for a
// long buffer), so a listener still playing at its small buffer is never sent a batch.
constexpr std::chrono::nanoseconds batchSilenceAfter = std::chrono::seconds(2);
constexpr std::int64_t batchPackets = AudioPacer::maxCatchUpPackets;

std::expected<std::uint16_t, std::string> listenOn(tcp::acceptor& acceptor, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address_v4(emulator::host), port);
    error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Lets a restarted emulator take its ports while the last run's connections linger in
        // TIME_WAIT; a port another program listens on still fails.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected("cannot listen on " + std::string(emulator::host) + " port " +
                               std::to_string(port) + ": " + error.message());
    }
    return acceptor.local_endpoint().port();
}

bool fromThisUser(const tcp::socket& socket) {
    error_code error;
    const tcp::endpoint ours = socket.local_endpoint(error);
    const tcp::endpoint peer = error ? tcp::endpoint() : socket.remote_endpoint(error);
    if (error || !ours.address().is_v4() || !peer.address().is_v4()) {
        return false;
    }
    const auto uid = loopbackPeerUid({ours.address().to_v4().to_uint(), ours.port()},
                                     {peer.address().to_v4().to_uint(), peer.port()});
    return uid == ::geteuid();
}

} // namespace

EmulatorServerCore::EmulatorServerCore(asio::io_context& context, std::filesystem::path pageDir,
                                       EmulatorServer::Handlers handlers,
                                       std::size_t connectionsPerPort)
    : context(context), pageDir(std::move(pageDir)), handlers(std::move(handlers)),
      httpAcceptor_(context), controlAcceptor_(context), audioAcceptor_(context),
      audioTimer_(context), closeDeadline_(context),
      connectionsPerPort_(std::max<std::size_t>(connectionsPerPort, 1)) {}

std::expected<EmulatorServer::Ports, std::string>
EmulatorServerCore::listen(EmulatorServer::Ports ports) {
    auto http = listenOn(httpAcceptor_, ports.http);
    auto control = http ? listenOn(controlAcceptor_, ports.control) : http;
    auto audio = control ? listenOn(audioAcceptor_, ports.audio) : control;
    if (!audio) {
        error_code ignored;
        httpAcceptor_.close(ignored);
        controlAcceptor_.close(ignored);
        audioAcceptor_.close(ignored);
        return std::unexpected(audio.error());
    }
    httpPort_ = *http;
    return EmulatorServer::Ports{*http, *control, *audio};
}

void EmulatorServerCore::run() {
    accept(httpAcceptor_, ServerPort::http);
    accept(controlAcceptor_, ServerPort::control);
    accept(audioAcceptor_, ServerPort::audio);
    pacer_.emplace(static_cast<std::int64_t>(hostNowNs()));
    armAudio();
}

void EmulatorServerCore::accept(tcp::acceptor& acceptor, ServerPort port) {
    acceptor.async_accept(
        [self = shared_from_this(), &acceptor, port](const error_code& error, tcp::socket socket) {
            if (self->stopping_ || error == asio::error::operation_aborted) {
                return;
            }
            if (error) {
                auto pause = std::make_shared<asio::steady_timer>(self->context, acceptRetry);
                pause->async_wait([self, pause, &acceptor, port](const error_code&) {
                    if (!self->stopping_) {
                        self->accept(acceptor, port);
                    }
                });
                return;
            }
            self->admit(std::move(socket), port);
            self->accept(acceptor, port);
        });
}

void EmulatorServerCore::admit(tcp::socket socket, ServerPort port) {
    // Only the user who runs the stand-in is served: on a shared machine every account can reach
    // the loopback. Another's connection is closed before a byte of it is read, and takes no place.
    if (!fromThisUser(socket)) {
        error_code ignored;
        socket.close(ignored);
        return;
    }
    const auto held = std::ranges::count(connections_, port, &Held::port);
    if (std::cmp_greater_equal(held, connectionsPerPort_)) {
        if (port != ServerPort::control) {
            // Those already served keep their place; the newcomer is closed at once.
            error_code ignored;
            socket.close(ignored);
            return;
        }
        // A control connection is one command and the lab's "stop" must always get through, so
        // there the oldest, idle one makes room; it reports its own end.
        std::ranges::find(connections_, port, &Held::port)->connection->abort();
    }
    // Frames are small and each is a gesture or a slice of live audio: send it now rather than
    // held back to coalesce with the next.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    switch (port) {
    case ServerPort::http:
        adopt(serveHttpConnection(shared_from_this(), std::move(socket), port), port);
        break;
    case ServerPort::control:
        adopt(serveControlConnection(shared_from_this(), std::move(socket)), port);
        break;
    case ServerPort::audio:
        // The kernel's send buffer would otherwise grow to megabytes for a listener that stops
        // reading: seconds of stale audio it would then get in one burst. Kept this small, what
        // waits is a fraction of a second and the listener's backlog drops the rest.
        socket.set_option(asio::socket_base::send_buffer_size(16 * 1024), ignored);
        adopt(serveHttpConnection(shared_from_this(), std::move(socket), port), port);
        break;
    }
}

void EmulatorServerCore::upgrade(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> request, SocketChannel channel) {
    const auto port = channel == SocketChannel::audio ? ServerPort::audio : ServerPort::http;
    adopt(serveWebSocket(shared_from_this(), std::move(stream), std::move(request), channel), port);
}

void EmulatorServerCore::adopt(std::shared_ptr<EmulatorConnection> connection, ServerPort port) {
    connections_.push_back({connection, port});
    if (stopping_) {
        connection->abort();
    }
}

void EmulatorServerCore::forget(const EmulatorConnection* connection) {
    std::erase_if(connections_,
                  [connection](const Held& held) { return held.connection.get() == connection; });
    finishIfDone();
}

void EmulatorServerCore::closeAndForget(boost::asio::ip::tcp::socket& socket,
                                        const EmulatorConnection* connection) {
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    forget(connection);
}

void EmulatorServerCore::broadcastText(SocketChannel channel, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    for (const auto& held : std::vector(connections_)) {
        held.connection->deliverText(channel, shared);
    }
}

void EmulatorServerCore::armAudio() {
    const auto now = static_cast<std::int64_t>(hostNowNs());
    batching_ = silentSinceNs_ && now - *silentSinceNs_ >= batchSilenceAfter.count();
    audioTimer_.expires_at(asio::steady_timer::time_point(
        std::chrono::nanoseconds(pacer_->nextDueNs(batching_ ? batchPackets : 1))));
    audioTimer_.async_wait(
        [self = shared_from_this(), wait = ++audioWaits_](const error_code& error) {
            if (error || self->stopping_ || wait != self->audioWaits_) {
                return;
            }
            self->produceAudio();
            self->armAudio();
        });
}

// Rendered whether or not anyone listens, so the mix keeps real time; each packet is built once
// and shared by every listener. A batch of silence goes out as one message.
void EmulatorServerCore::produceAudio() {
    const auto now = static_cast<std::int64_t>(hostNowNs());
    const auto due = pacer_->packetsDue(now);
    const std::int64_t messages = batching_ ? std::min<std::int64_t>(due, 1) : due;
    const std::int64_t packetsEach = batching_ ? due : 1;
    for (std::int64_t i = 0; i < messages; ++i) {
        Bytes bytes(packetBytes * static_cast<std::size_t>(packetsEach), 0);
        if (handlers.renderAudio) {
            for (std::int64_t k = 0; k < packetsEach; ++k) {
                handlers.renderAudio(std::span(bytes).subspan(packetBytes * k, packetBytes));
            }
        }
        noteSilence(now);
        if (now < audioStalledUntilNs_) {
            continue;
        }
        auto packet = std::make_shared<const Bytes>(std::move(bytes));
        for (const auto& held : std::vector(connections_)) {
            held.connection->deliverAudio(packet);
        }
    }
}

void EmulatorServerCore::noteSilence(std::int64_t nowNs) {
    if (!handlers.audioSilent || !handlers.audioSilent()) {
        silentSinceNs_.reset();
    } else if (!silentSinceNs_) {
        silentSinceNs_ = nowNs;
    }
}

void EmulatorServerCore::beforeInput() {
    if (batching_) {
        produceAudio();
    }
}

void EmulatorServerCore::afterInput() {
    noteSilence(static_cast<std::int64_t>(hostNowNs()));
    if (batching_ && !silentSinceNs_) {
        armAudio();
    }
}

void EmulatorServerCore::stallAudio(std::chrono::milliseconds duration) {
    audioStalledUntilNs_ = static_cast<std::int64_t>(hostNowNs()) +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

void EmulatorServerCore::cutAudio() {
    for (const auto& held : std::vector(connections_)) {
        if (held.port == ServerPort::audio) {
            held.connection->abort();
        }
    }
}

void EmulatorServerCore::shutdown() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    error_code ignored;
    httpAcceptor_.close(ignored);
    controlAcceptor_.close(ignored);
    audioAcceptor_.close(ignored);
    audioTimer_.cancel();
    for (const auto& held : std::vector(connections_)) {
        held.connection->close();
    }
    closeDeadline_.expires_after(closeGrace);
    closeDeadline_.async_wait([self = shared_from_this()](const error_code& error) {
        if (!error) {
            for (const auto& held : std::vector(self->connections_)) {
                held.connection->abort();
            }
        }
    });
    finishIfDone();
}

void EmulatorServerCore::finishIfDone() {
    if (!stopping_ || !connections_.empty()) {
        return;
    }
    closeDeadline_.cancel();
    std::lock_guard lock(finishMutex_);
    finished_ = true;
    finishChanged_.notify_all();
}

void EmulatorServerCore::waitFinished() {
    std::unique_lock lock(finishMutex_);
    finishChanged_.wait(lock, [this] { return finished_; });
}

} // namespace ostrel
