#include "sim/emulator/EmulatorServerSessions.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// Text frames are small JSON messages; audio listeners have nothing to say beyond control frames.
constexpr std::size_t textMessageLimit = 64 * 1024;
constexpr std::size_t audioMessageLimit = 4 * 1024;
// The text a peer has not yet taken, in bytes. A peer that reads keeps only a few frames waiting,
// and the largest frame ("ui", carrying what the bridge sent within its own 64 KiB message limit)
// fits 64 times; a peer that stopped reading would otherwise make every broadcast pile up here.
// Past it the peer is dropped rather than sent a gap: the frames carry state, and a reconnect
// gets a fresh hello with all of it. Audio needs no such bound: its backlog drops old packets.
constexpr std::size_t textQueueLimit = 4 * 1024 * 1024;

class WebSocketConnection : public EmulatorConnection,
                            public std::enable_shared_from_this<WebSocketConnection> {
public:
    WebSocketConnection(std::shared_ptr<EmulatorServerCore> core, beast::tcp_stream stream,
                        SocketChannel channel)
        : core_(std::move(core)), ws_(std::move(stream)), channel_(channel) {
        // The handshake and the closing handshake are bounded. Listeners such as a browser's
        // audio socket never send anything of their own, so silence alone does not end them: the
        // server pings after half the idle limit and drops a peer that answers nothing.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(channel == SocketChannel::audio ? audioMessageLimit
                                                             : textMessageLimit);
        ws_.binary(channel == SocketChannel::audio);
    }

    void accept(http::request<http::string_body> upgrade) {
        // Kept until the handshake completes: the answer is built from it.
        upgrade_ = std::move(upgrade);
        ws_.async_accept(upgrade_, [self = shared_from_this()](const error_code& error) {
            if (error) {
                self->end();
                return;
            }
            self->opened();
        });
    }

    void deliverText(SocketChannel channel,
                     const std::shared_ptr<const std::string>& text) override {
        if (channel != channel_ || !open_ || closing_ || ended_) {
            return;
        }
        if (textBytes_ + text->size() > textQueueLimit) {
            texts_.clear();
            end();
            return;
        }
        textBytes_ += text->size();
        texts_.push_back(text);
        writeNext();
    }

    void deliverAudio(const AudioBacklog::Packet& packet) override {
        if (channel_ == SocketChannel::audio && open_ && !closing_) {
            backlog_.push(packet);
            writeNext();
        }
    }

    void close() override {
        if (!open_) {
            abort();
            return;
        }
        closing_ = true;
        if (!writing_) {
            sendClose();
        }
    }

    void abort() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void opened() {
        open_ = true;
        if (channel_ == SocketChannel::bridge && core_->handlers.bridgeHello) {
            deliverText(channel_,
                        std::make_shared<const std::string>(core_->handlers.bridgeHello()));
        } else if (channel_ == SocketChannel::page && core_->handlers.pageHello) {
            deliverText(channel_, std::make_shared<const std::string>(core_->handlers.pageHello()));
        }
        read();
    }

    void read() {
        ws_.async_read(
            incoming_, [self = shared_from_this()](const error_code& error, std::size_t) {
                if (error) {
                    self->end();
                    return;
                }
                bool text = self->ws_.got_text();
                std::string frame = text ? beast::buffers_to_string(self->incoming_.data()) : "";
                self->incoming_.clear();
                self->read();
                if (text) {
                    self->received(frame);
                }
            });
    }

    void received(const std::string& frame) {
        const auto& handlers = core_->handlers;
        core_->beforeInput();
        if (channel_ == SocketChannel::bridge && handlers.bridgeText) {
            handlers.bridgeText(frame);
        } else if (channel_ == SocketChannel::page && handlers.pageText) {
            handlers.pageText(frame);
        }
        core_->afterInput();
    }

    // One write at a time, as the stream allows; the packet or text being written is held here
    // until its write completes.
    void writeNext() {
        if (writing_) {
            return;
        }
        if (closing_) {
            sendClose();
            return;
        }
        auto done = [self = shared_from_this()](const error_code& error, std::size_t) {
            self->writing_ = false;
            if (self->writingText_) {
                self->textBytes_ -= self->writingText_->size();
            }
            self->writingText_.reset();
            self->writingPacket_.reset();
            if (error) {
                // The read side sees the lost connection and ends it.
                self->abort();
                return;
            }
            self->writeNext();
        };
        if (channel_ == SocketChannel::audio) {
            writingPacket_ = backlog_.take();
            if (!writingPacket_) {
                return;
            }
            writing_ = true;
            ws_.async_write(asio::buffer(*writingPacket_), std::move(done));
        } else {
            if (texts_.empty()) {
                return;
            }
            writingText_ = std::move(texts_.front());
            texts_.pop_front();
            writing_ = true;
            ws_.async_write(asio::buffer(*writingText_), std::move(done));
        }
    }

    // The peer's answer ends the pending read, which ends the connection.
    void sendClose() {
        if (closeSent_) {
            return;
        }
        closeSent_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](const error_code& error) {
                            if (error) {
                                self->abort();
                            }
                        });
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        abort();
        core_->forget(this);
    }

    std::shared_ptr<EmulatorServerCore> core_;
    websocket::stream<beast::tcp_stream> ws_;
    const SocketChannel channel_;
    http::request<http::string_body> upgrade_;
    beast::flat_buffer incoming_;
    std::deque<std::shared_ptr<const std::string>> texts_;
    // Of the texts waiting and the one being written.
    std::size_t textBytes_ = 0;
    AudioBacklog backlog_;
    std::shared_ptr<const std::string> writingText_;
    AudioBacklog::Packet writingPacket_;
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool closeSent_ = false;
    bool ended_ = false;
};

} // namespace

std::shared_ptr<EmulatorConnection> serveWebSocket(std::shared_ptr<EmulatorServerCore> core,
                                                   beast::tcp_stream stream,
                                                   http::request<http::string_body> upgrade,
                                                   SocketChannel channel) {
    auto connection =
        std::make_shared<WebSocketConnection>(std::move(core), std::move(stream), channel);
    connection->accept(std::move(upgrade));
    return connection;
}

} // namespace ostrel
