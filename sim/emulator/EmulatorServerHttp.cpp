#include "config/FileText.h"
#include "sim/emulator/EmulatorServerGate.h"
#include "sim/emulator/EmulatorServerPageFiles.h"
#include "sim/emulator/EmulatorServerSessions.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

#include <chrono>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A connection that has not sent a whole request this long after it came (or after its last
// answer) is dropped: idle sockets, whoever holds them, keep no place for long.
constexpr std::chrono::seconds idleLimit{5};
// Requests carry no meaningful body; a larger one is a malformed request.
constexpr std::uint64_t bodyLimit = 64 * 1024;

// Compares the decoded path without its query, so "/bridge?x=1" is the bridge. An upgrade on a
// path that gives nothing here is handled by answer() like a plain request.
std::optional<SocketChannel> channelFor(std::string_view target) {
    auto url = boost::urls::parse_origin_form(target);
    if (!url) {
        return std::nullopt;
    }
    if (url->path() == "/bridge") {
        return SocketChannel::bridge;
    }
    if (url->path() == "/page") {
        return SocketChannel::page;
    }
    return std::nullopt;
}

http::response<http::string_body> answer(const http::request<http::string_body>& request,
                                         const std::filesystem::path& pageDir) {
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::server, "ostrel-emulator");
    bool head = request.method() == http::verb::head;
    if (!head && request.method() != http::verb::get) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
        response.prepare_payload();
        return response;
    }
    auto file = pageFileFor(request.target(), pageDir);
    // Read as any file is, bounded: a page file is a few kilobytes, never a FIFO or a device.
    std::optional<std::string> contents;
    if (file) {
        if (auto read = readFileText(file->string())) {
            contents = std::move(*read);
        }
    }
    if (!contents) {
        response.result(http::status::not_found);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "not found\n";
    } else {
        response.result(http::status::ok);
        response.set(http::field::content_type, contentTypeFor(*file));
        response.set(http::field::cache_control, "no-cache");
        response.body() = std::move(*contents);
    }
    response.prepare_payload();
    if (head) {
        // The length stays that of the body a GET would get.
        response.body().clear();
    }
    return response;
}

class HttpConnection : public EmulatorConnection,
                       public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(std::shared_ptr<EmulatorServerCore> core, tcp::socket socket, ServerPort port)
        : core_(std::move(core)), stream_(std::move(socket)), port_(port) {}

    void readRequest() {
        // A parser takes in a single message, so each request gets a new one. buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(bodyLimit);
        stream_.expires_after(idleLimit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->onRequest(error);
                         });
    }

    void close() override { abort(); }
    // The outstanding read or write then fails, and its callback calls end(), which is where the
    // core forgets the connection.
    void abort() override {
        error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void onRequest(const error_code& error) {
        // A client that left, a time-out and a malformed or oversized request all end here, with
        // no answer sent.
        if (error) {
            end();
            return;
        }
        auto request = parser_->release();
        // Comes before both the upgrade and the page files. The HTTP port is passed even for a
        // request on the audio port, since the page whose Origin is accepted is served from there.
        if (auto refusal = refusalOf(request, core_->httpPort())) {
            refuse(request, *refusal, "forbidden\n");
            return;
        }
        if (auto channel = channelOf(request)) {
            if (buffer_.size() != 0) {
                // A client sends nothing until its handshake is answered; bytes read behind the
                // request would be lost to the WebSocket, which reads afresh from the socket.
                refuse(request, http::status::bad_request, "bad request\n");
                return;
            }
            // Lifts the idle limit set in readRequest(), which would otherwise go along with the
            // stream and cut off a quiet WebSocket.
            stream_.expires_never();
            // The new connection is adopted before this one is forgotten, so during a stop the
            // core's list cannot look empty in between and end wait() early. Plain forget() is
            // used because the socket has moved on and must not be closed here.
            core_->upgrade(std::move(stream_), std::move(request), *channel);
            core_->forget(this);
            return;
        }
        response_ = answer(request, core_->pageDir);
        respond();
    }

    // The WebSocket the request opens, if any. On the audio port every request is its handshake:
    // the WebSocket answers one that is not an upgrade.
    std::optional<SocketChannel> channelOf(const http::request<http::string_body>& request) const {
        if (port_ == ServerPort::audio) {
            return SocketChannel::audio;
        }
        if (!beast::websocket::is_upgrade(request)) {
            return std::nullopt;
        }
        return channelFor(request.target());
    }

    // Answers the status and closes: whatever else the client sent is not read.
    void refuse(const http::request<http::string_body>& request, http::status status,
                std::string body) {
        response_ = {status, request.version()};
        // Makes need_eof() true in respond(), which is what closes the connection after the write.
        response_.keep_alive(false);
        response_.set(http::field::server, "ostrel-emulator");
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.body() = std::move(body);
        response_.prepare_payload();
        respond();
    }

    void respond() {
        http::async_write(stream_, response_,
                          [self = shared_from_this()](const error_code& error, std::size_t) {
                              // True for a response that does not keep the connection alive.
                              // Otherwise the next request is read only once this write is done,
                              // so response_ is not replaced while it is being sent.
                              if (error || self->response_.need_eof()) {
                                  self->end();
                                  return;
                              }
                              self->readRequest();
                          });
    }

    void end() { core_->closeAndForget(stream_.socket(), this); }

    std::shared_ptr<EmulatorServerCore> core_;
    beast::tcp_stream stream_;
    const ServerPort port_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
};

} // namespace

std::shared_ptr<EmulatorConnection> serveHttpConnection(std::shared_ptr<EmulatorServerCore> core,
                                                        tcp::socket socket, ServerPort port) {
    // Owned by a shared pointer before the read starts, as shared_from_this() requires. The
    // callback runs later from the event loop, after the core has adopted the returned connection.
    auto connection = std::make_shared<HttpConnection>(std::move(core), std::move(socket), port);
    connection->readRequest();
    return connection;
}

} // namespace ostrel
