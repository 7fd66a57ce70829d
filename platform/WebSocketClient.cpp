#include "platform/WebSocketClient.h"

#include "platform/SerialQueue.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <poll.h>

#include <array>
#include <deque>
#include <utility>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// True when the kernel can take a small write on the socket right now.
bool hasRoomNow(int descriptor) {
    pollfd entry{descriptor, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0 &&
           (entry.revents & (POLLERR | POLLHUP)) == 0;
}

} // namespace

// The steps of one connection, each a member that arms the next. Every handler holds the chain,
// so the stream outlives whatever is outstanding on it, however late that completes; a handler
// that completes after the chain has ended does nothing.
struct WebSocketClient::Chain : std::enable_shared_from_this<Chain> {
    Chain(const asio::any_io_executor& executor, Options options, Callbacks callbacks)
        : executor(executor), options(std::move(options)), callbacks(std::move(callbacks)),
          resolver(executor), lookupDeadline(executor), ws(executor) {
        ws.text(true);
        ws.read_message_max(this->options.maxMessageBytes);
    }

    void start() {
        lookupDeadline.expires_after(options.connectTimeout);
        error_code notAnAddress;
        const auto address = asio::ip::make_address(options.host, notAnAddress);
        if (notAnAddress) {
            resolve();
        } else {
            connect(std::array{tcp::endpoint(address, options.port)});
        }
    }

    void resolve() {
        lookupDeadline.async_wait([self = shared_from_this()](const error_code& error) {
            if (!error) {
                self->resolver.cancel();
            }
        });
        resolver.async_resolve(options.host, std::to_string(options.port),
                               beast::bind_front_handler(&Chain::onResolve, shared_from_this()));
    }

    void onResolve(const error_code& error, const tcp::resolver::results_type& endpoints) {
        if (ended) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        connect(endpoints);
    }

    // The resolver has no time-out of its own; the TCP connect inherits the lookup's deadline.
    template <class Endpoints> void connect(const Endpoints& endpoints) {
        lookupDeadline.cancel();
        auto& tcpStream = beast::get_lowest_layer(ws);
        tcpStream.expires_at(lookupDeadline.expiry());
        tcpStream.async_connect(endpoints,
                                beast::bind_front_handler(&Chain::onConnect, shared_from_this()));
    }

    void onConnect(const error_code& error, const tcp::endpoint&) {
        if (ended) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        // What is sent goes out now, never held back to coalesce with the next frame (Nagle's
        // algorithm stalls a frame behind an unacknowledged one for tens of ms).
        error_code ignored;
        auto& socket = beast::get_lowest_layer(ws).socket();
        socket.set_option(tcp::no_delay(true), ignored);
        // A frame written on the spot must never wait for the peer (see writeNow).
        if (options.writeNowMaxBytes > 0) {
            socket.non_blocking(true, ignored);
        }
        handshake();
    }

    // From here on the WebSocket's own timer bounds the handshake, then sends a ping after one
    // interval of silence and fails the connection after two: a pong, like any frame, counts as
    // hearing from the peer, so a ping that is never answered cannot keep a dead peer open.
    void handshake() {
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = options.connectTimeout;
        timeouts.idle_timeout = 2 * options.pingInterval;
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        ws.async_handshake(options.hostField, options.target,
                           beast::bind_front_handler(&Chain::onHandshake, shared_from_this()));
    }

    // Reads start before the open notice, so it comes before the first message even when that
    // arrived together with the handshake's answer.
    void onHandshake(const error_code& error) {
        if (ended) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        open = true;
        read();
        if (callbacks.onOpen) {
            callbacks.onOpen();
        }
    }

    void read() {
        ws.async_read(incoming, beast::bind_front_handler(&Chain::onRead, shared_from_this()));
    }

    void onRead(const error_code& error, std::size_t) {
        if (ended) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        const auto data = incoming.cdata();
        if (callbacks.onMessage) {
            callbacks.onMessage(
                {{static_cast<const std::uint8_t*>(data.data()), data.size()}, ws.got_text()});
        }
        incoming.clear();
        if (!ended) {
            read();
        }
    }

    bool send(std::string text) {
        if (!open) {
            return false;
        }
        if (!writing && text.size() <= options.writeNowMaxBytes &&
            hasRoomNow(beast::get_lowest_layer(ws).socket().native_handle())) {
            return writeNow(text);
        }
        outboxBytes += text.size();
        outbox.push_back(std::move(text));
        writeNext();
        return true;
    }

    // A frame the socket can take whole, with nothing of ours being written, goes out at once
    // with a synchronous write: an asynchronous one would post its completion to the queue's
    // thread, and on a busy machine waking that thread for every frame costs more than the write
    // and delays what comes next. The socket is non-blocking, so this never waits; should the
    // kernel take less than the frame after all, the stream cannot go on and the connection fails
    // as any failed write does.
    bool writeNow(const std::string& text) {
        error_code error;
        ws.write(asio::buffer(text), error);
        if (error) {
            fail(error);
            return false;
        }
        return true;
    }

    // The stream allows one write at a time: the front frame is the one being written.
    void writeNext() {
        if (writing || outbox.empty()) {
            return;
        }
        writing = true;
        ws.async_write(asio::buffer(outbox.front()),
                       beast::bind_front_handler(&Chain::onWrite, shared_from_this()));
    }

    void onWrite(const error_code& error, std::size_t) {
        if (ended) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        writing = false;
        outboxBytes -= outbox.front().size();
        outbox.pop_front();
        writeNext();
    }

    // The close frame goes out at once when nothing else is being written; waiting for the
    // peer's answer could hold up the owner's stop, so the TCP socket closes right behind it.
    void close() {
        if (!ended && ws.is_open()) {
            ws.async_close(websocket::close_code::going_away,
                           [self = shared_from_this()](const error_code&) {});
        }
        cancel();
    }

    // Ends everything outstanding; the handlers then find the chain ended.
    void cancel() {
        ended = true;
        open = false;
        lookupDeadline.cancel();
        resolver.cancel();
        beast::get_lowest_layer(ws).close();
    }

    // Only the first failure is reported: a second report of the same loss (a failed write and a
    // failed read, say) finds the chain ended.
    void fail(const error_code& error) {
        cancel();
        if (callbacks.onFail) {
            callbacks.onFail({error == websocket::error::message_too_big, error.message()});
        }
    }

    const asio::any_io_executor executor;
    const Options options;
    const Callbacks callbacks;
    tcp::resolver resolver;
    // Bounds the lookup and the TCP connect together.
    asio::steady_timer lookupDeadline;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    std::deque<std::string> outbox;
    std::size_t outboxBytes = 0;
    bool writing = false;
    bool open = false;
    bool ended = false;
};

std::shared_ptr<WebSocketClient> WebSocketClient::connect(SerialQueue& queue, Options options,
                                                          Callbacks callbacks) {
    // On the queue's executor rather than its bare event loop, so that the stream's completions
    // stay serial with work handed to the queue from another thread (runOrQueue), which may send.
    auto chain =
        std::make_shared<Chain>(queue.executor(), std::move(options), std::move(callbacks));
    chain->start();
    return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(chain)));
}

WebSocketClient::WebSocketClient(std::shared_ptr<Chain> chain) : chain_(std::move(chain)) {}

WebSocketClient::~WebSocketClient() {
    asio::post(chain_->executor, [chain = chain_] { chain->cancel(); });
}

bool WebSocketClient::send(std::string text) {
    return chain_->send(std::move(text));
}

std::size_t WebSocketClient::waitingBytes() const {
    return chain_->outboxBytes;
}

void WebSocketClient::close() {
    chain_->close();
}

void WebSocketClient::cancel() {
    chain_->cancel();
}

} // namespace ostrel
