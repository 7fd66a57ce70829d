#include "runtime/BridgeSocket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <poll.h>

#include <concepts>
#include <deque>
#include <string>
#include <utility>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One connection attempt and, once it opens, that connection. Every handler of an operation on it
// holds it, so the stream outlives whatever is outstanding on it, however late that completes.
struct BridgeSocket::Connection {
    explicit Connection(const asio::any_io_executor& executor)
        : resolver(executor), lookupDeadline(executor), ws(executor) {}

    // Ends everything outstanding; the handlers then find a connection that is no longer current.
    void cancel() {
        lookupDeadline.cancel();
        resolver.cancel();
        beast::get_lowest_layer(ws).close();
    }

    tcp::resolver resolver;
    // The resolver has no time-out of its own; the TCP connect inherits this deadline.
    asio::steady_timer lookupDeadline;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    // The stream allows one write at a time: the front frame is the one being written.
    std::deque<std::string> outbox;
    std::size_t outboxBytes = 0;
    bool writing = false;
};

namespace {

// Frames up to this size may be written on the spot; larger ones always take the asynchronous
// path. Far below the room a writable socket has (at least a third of its send buffer, itself at
// least 4 KiB), so a frame that passes the check below goes out whole.
constexpr std::size_t writeNowMaxBytes = 1024;

// True when the kernel can take a small write on the socket right now.
bool hasRoomNow(int descriptor) {
    pollfd entry{descriptor, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0 &&
           (entry.revents & (POLLERR | POLLHUP)) == 0;
}

} // namespace

std::shared_ptr<BridgeSocket> BridgeSocket::create(boost::urls::url url, SerialQueue& queue,
                                                   Timing timing) {
    return std::shared_ptr<BridgeSocket>(new BridgeSocket(std::move(url), queue, timing));
}

BridgeSocket::BridgeSocket(boost::urls::url url, SerialQueue& queue, Timing timing)
    : url_(std::move(url)), queue_(queue), timing_(timing) {}

BridgeSocket::~BridgeSocket() {
    // An owner that lets go without stop() would leave a live connection behind, reading forever
    // on the queue; end it there, where its stream lives.
    if (auto connection = std::move(connection_)) {
        queue_.async([connection] { connection->cancel(); });
    }
}

template <class Step>
auto BridgeSocket::whileCurrent(const std::shared_ptr<Connection>& connection, Step step) {
    // Constrained, so that Asio's checks of a handler's signature see which one it takes.
    return [ weak = weak_from_this(), connection, step = std::move(step) ]<class... Results>(
               Results && ... results) requires std::invocable < const Step&,
           BridgeSocket&, const std::shared_ptr<Connection>
    &, Results... > {
        auto self = weak.lock();
        if (self && self->connection_ == connection) {
            step(*self, connection, std::forward<Results>(results)...);
        }
    };
}

void BridgeSocket::start() {
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->running_ && !self->stopped_) {
            self->running_ = true;
            self->connect();
        }
    });
}

void BridgeSocket::stop() {
    queue_.sync([this] {
        running_ = false;
        stopped_ = true;
        isOpen_ = false;
        if (auto connection = std::exchange(connection_, nullptr)) {
            // The close frame goes out at once when nothing else is being written; waiting for
            // the peer's answer could hold up the whole bridge's stop, so the TCP socket closes
            // right behind it.
            if (connection->ws.is_open()) {
                connection->ws.async_close(websocket::close_code::going_away,
                                           [connection](const error_code&) {});
            }
            connection->cancel();
        }
    });
}

bool BridgeSocket::send(std::string text) {
    if (queue_.isCurrent()) {
        return enqueue(std::move(text));
    }
    return queue_.sync([this, &text] { return enqueue(std::move(text)); });
}

bool BridgeSocket::connected() {
    if (queue_.isCurrent()) {
        return isOpen_;
    }
    return queue_.sync([this] { return isOpen_; });
}

void BridgeSocket::connect() {
    if (!running_) {
        return;
    }
    // On the queue's executor rather than its bare event loop, so that the stream's completions
    // stay serial with work handed to the queue from another thread (runOrQueue), which may send.
    auto connection = std::make_shared<Connection>(queue_.executor());
    connection_ = connection;
    connection->ws.text(true);
    connection->ws.read_message_max(maxMessageBytes);

    connection->lookupDeadline.expires_after(timing_.connectTimeout);
    connection->lookupDeadline.async_wait([connection](const error_code& error) {
        if (!error) {
            connection->resolver.cancel();
        }
    });
    std::string port = url_.has_port() ? std::string(url_.port()) : "80";
    connection->resolver.async_resolve(
        url_.host_address(), port,
        whileCurrent(
            connection, [](BridgeSocket& self, const std::shared_ptr<Connection>& connection,
                           const error_code& error, const tcp::resolver::results_type& endpoints) {
                if (error) {
                    self.fail(connection);
                    return;
                }
                auto& tcpStream = beast::get_lowest_layer(connection->ws);
                tcpStream.expires_at(connection->lookupDeadline.expiry());
                connection->lookupDeadline.cancel();
                tcpStream.async_connect(
                    endpoints,
                    self.whileCurrent(connection,
                                      [](BridgeSocket& self, const std::shared_ptr<Connection>& c,
                                         const error_code& error, const tcp::endpoint&) {
                                          if (error) {
                                              self.fail(c);
                                              return;
                                          }
                                          // Frames are small and each one is a musician's
                                          // gesture: send it now, never held back to coalesce
                                          // with the next (Nagle's algorithm stalls a frame
                                          // behind an unacknowledged one for tens of ms).
                                          error_code ignored;
                                          auto& socket = beast::get_lowest_layer(c->ws).socket();
                                          socket.set_option(tcp::no_delay(true), ignored);
                                          // A frame written on the spot must never wait
                                          // for the peer (see writeNow).
                                          socket.non_blocking(true, ignored);
                                          self.handshake(c);
                                      }));
            }));
}

void BridgeSocket::handshake(const std::shared_ptr<Connection>& connection) {
    // From here on the WebSocket's own timer bounds the handshake, then sends a ping after one
    // interval of silence and fails the connection after two: a pong, like any frame, counts as
    // hearing from the peer, so a ping that is never answered cannot keep a dead peer open.
    beast::get_lowest_layer(connection->ws).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = timing_.connectTimeout;
    timeouts.idle_timeout = 2 * timing_.pingInterval;
    timeouts.keep_alive_pings = true;
    connection->ws.set_option(timeouts);

    std::string target = url_.encoded_target().empty() ? "/" : std::string(url_.encoded_target());
    connection->ws.async_handshake(
        std::string(url_.encoded_host_and_port()), target,
        whileCurrent(connection,
                     [](BridgeSocket& self, const std::shared_ptr<Connection>& connection,
                        const error_code& error) {
                         if (error) {
                             self.fail(connection);
                             return;
                         }
                         self.open(connection);
                     }));
}

// Reads start only once the handshake has completed, so the open notice always comes before the
// first frame, even one that arrived together with the handshake's answer.
void BridgeSocket::open(const std::shared_ptr<Connection>& connection) {
    isOpen_ = true;
    loggedDown_ = false;
    read(connection);
    log("bridge socket connected: " + std::string(url_.buffer()));
    if (onOpen) {
        onOpen();
    }
}

void BridgeSocket::read(const std::shared_ptr<Connection>& connection) {
    connection->ws.async_read(
        connection->incoming,
        whileCurrent(connection, [](BridgeSocket& self,
                                    const std::shared_ptr<Connection>& connection,
                                    const error_code& error, std::size_t) {
            if (error) {
                if (error == websocket::error::message_too_big) {
                    self.log("bridge socket: the emulator sent a message over " +
                             std::to_string(maxMessageBytes) + " bytes; dropping the connection");
                }
                self.fail(connection);
                return;
            }
            bool isText = connection->ws.got_text();
            std::string text =
                isText ? beast::buffers_to_string(connection->incoming.data()) : std::string();
            connection->incoming.clear();
            self.read(connection);
            if (isText && self.onText) {
                self.onText(text);
            }
        }));
}

bool BridgeSocket::enqueue(std::string text) {
    if (!isOpen_) {
        return false;
    }
    if (connection_->outboxBytes + text.size() > maxWaitingBytes) {
        log("bridge socket: the emulator is not taking what is sent (" +
            std::to_string(connection_->outboxBytes) + " bytes waiting); dropping the connection");
        // A copy: fail() lets go of the current connection before it is done with it.
        fail(std::shared_ptr<Connection>(connection_));
        return false;
    }
    if (!connection_->writing && text.size() <= writeNowMaxBytes &&
        hasRoomNow(beast::get_lowest_layer(connection_->ws).socket().native_handle())) {
        return writeNow(text);
    }
    connection_->outboxBytes += text.size();
    connection_->outbox.push_back(std::move(text));
    writeNext(connection_);
    return true;
}

// A frame the socket can take whole, with nothing of ours being written, goes out at once with a
// synchronous write: an asynchronous one would post its completion to the queue's thread, and on
// a busy machine waking that thread for every frame costs more than the write and delays what the
// player does next. The socket is non-blocking, so this never waits; should the kernel take less
// than the frame after all, the stream cannot go on and the connection fails as any failed write
// does.
bool BridgeSocket::writeNow(const std::string& text) {
    error_code error;
    connection_->ws.write(asio::buffer(text), error);
    if (error) {
        fail(std::shared_ptr<Connection>(connection_));
        return false;
    }
    return true;
}

void BridgeSocket::writeNext(const std::shared_ptr<Connection>& connection) {
    if (connection->writing || connection->outbox.empty()) {
        return;
    }
    connection->writing = true;
    connection->ws.async_write(
        asio::buffer(connection->outbox.front()),
        whileCurrent(connection,
                     [](BridgeSocket& self, const std::shared_ptr<Connection>& connection,
                        const error_code& error, std::size_t) {
                         if (error) {
                             self.fail(connection);
                             return;
                         }
                         connection->writing = false;
                         connection->outboxBytes -= connection->outbox.front().size();
                         connection->outbox.pop_front();
                         self.writeNext(connection);
                     }));
}

// Only ever reached for the current connection, so a second report of the same loss (a failed
// write and a failed read, say) finds it gone and is ignored.
void BridgeSocket::fail(const std::shared_ptr<Connection>& connection) {
    bool wasOpen = isOpen_;
    isOpen_ = false;
    connection_.reset();
    connection->cancel();
    if (wasOpen) {
        log("bridge socket closed; reconnecting every 1 s");
        if (onClose) {
            onClose();
        }
    } else if (!loggedDown_) {
        loggedDown_ = true;
        log("bridge socket not reachable (" + std::string(url_.buffer()) + "); retrying every 1 s");
    }
    queue_.after(timing_.retryDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->connection_) {
            self->connect();
        }
    });
}

void BridgeSocket::log(const std::string& line) {
    if (onLog) {
        onLog(line);
    }
}

} // namespace ostrel
