/*
 * Runs a loopback WebSocket server on one io_context thread that owns the acceptor and the list of
 * sessions. Public calls that act on connections go through State::run, which posts the work to
 * that thread and waits, while the records tests read back are copied out under a mutex. An
 * accepted socket becomes a shared Session, kept alive by the handlers that capture it. Its
 * incoming text is recorded and then passed to onText, and its outgoing frames pass through an
 * outbox one at a time. stop() joins the thread, so it has to be called from another one.
 */
#include "tests/support/WebSocketTestServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Frame {
    bool text;
    std::string payload;
};

struct Session {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}

    websocket::stream<tcp::socket> ws;
    beast::flat_buffer incoming;
    std::deque<Frame> outbox; // the front frame is the one being written
    // Set from the start of a write until its handler runs. A stream allows one outstanding
    // message write, so writeNext() starts nothing meanwhile.
    bool writing = false;
    bool reading = false; // a read is outstanding (it answers pings while it lasts)
    // Set by closeAll(), so that the read handler does not record the client's reply to the
    // server's close as a code the client sent.
    bool closedByServer = false;
};

} // namespace

struct WebSocketTestServer::State {
    asio::io_context context{1};
    // Keeps context.run() from returning when nothing is pending, for instance after a failed
    // accept. Without it the thread would finish and run() would wait for work nobody executes.
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    tcp::acceptor acceptor{context};
    // Written before the thread starts and not changed afterwards, so port() and url() read it
    // without a lock.
    std::uint16_t port = 0;
    std::thread thread;

    // Touched only on the server's thread.
    std::vector<std::shared_ptr<Session>> sessions;
    bool silent = false;
    std::optional<std::string> greeting;
    std::function<void(const std::string&)> onText;

    mutable std::mutex mutex; // guards the records below, which tests read from their own thread
    std::vector<std::string> received;
    int accepted = 0;
    std::vector<std::uint16_t> closeCodes;

    // Runs the work on the server's thread and waits for it; directly when already there (an
    // onText callback that sends, say). Does nothing once the server has stopped.
    template <class Work> void run(Work work) {
        // After stop() has joined the thread, posted work would not be executed and the wait below
        // would not end.
        if (!thread.joinable()) {
            return;
        }
        // Posting and waiting from here would block the one thread that could do the work.
        if (context.get_executor().running_in_this_thread()) {
            work();
            return;
        }
        std::promise<void> done;
        // Capturing by reference works because the caller stays blocked, with its locals alive,
        // until the promise is fulfilled.
        asio::post(context, [&] {
            work();
            done.set_value();
        });
        done.get_future().get();
    }

    // Takes one connection, starts its handshake and calls itself for the next, so a slow
    // handshake does not hold up later clients. An accept error ends the chain.
    void accept() {
        acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
            if (error) {
                return; // the acceptor closed
            }
            auto session = std::make_shared<Session>(std::move(socket));
            session->ws.async_accept([this, session](const error_code& error) {
                if (error) {
                    return;
                }
                {
                    // Counting and filing happen in one handler. A test that sees the new count
                    // and then calls in through run() finds the session listed, because its work
                    // comes after this handler.
                    std::lock_guard lock(mutex);
                    ++accepted;
                }
                sessions.push_back(session);
                if (greeting) {
                    // Queued in the handler that files the session, before any sendToAll() can
                    // reach it, so the greeting is the connection's first frame.
                    queue(session, Frame{true, *greeting});
                }
                if (!silent) {
                    read(session);
                }
            });
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& session) {
        session->reading = true;
        session->ws.async_read(
            session->incoming, [this, session](const error_code& error, std::size_t) {
                session->reading = false;
                // An abort without `silent` falls through to the erase below. After dropAll() that
                // finds nothing, since the list is already empty.
                if (error == asio::error::operation_aborted && silent) {
                    return; // silenced: the connection stays, unread
                }
                if (error) {
                    // The client's close frame may be followed so closely by its TCP close that
                    // answering it fails; the code it carried is known either way.
                    if (session->ws.reason().code != websocket::close_code::none &&
                        !session->closedByServer) {
                        std::lock_guard lock(mutex);
                        closeCodes.push_back(session->ws.reason().code);
                    }
                    std::erase(sessions, session);
                    return;
                }
                if (session->ws.got_text()) {
                    std::string text = beast::buffers_to_string(session->incoming.data());
                    {
                        std::lock_guard lock(mutex);
                        received.push_back(text);
                    }
                    if (onText) {
                        onText(text);
                    }
                }
                // Reads append to the buffer, so without this a frame "a" followed by "b" would be
                // recorded as "a" and "ab".
                session->incoming.clear();
                // Checked again because onText may have called goSilent() during this handler.
                if (!silent) {
                    read(session);
                }
            });
    }

    // Ends every outstanding read (and any write in progress); the TCP connection stays. A
    // socket read that has just completed is not cancelled, and the WebSocket read it belongs
    // to then reads on (answering a ping, say), so the cancelling repeats until every read has
    // come back.
    void cancelReads() {
        bool anyReading = false;
        for (auto& session : sessions) {
            if (session->reading) {
                error_code ignored;
                session->ws.next_layer().cancel(ignored);
                anyReading = true;
            }
        }
        if (anyReading) {
            // Posting instead of looping lets the cancelled reads' handlers run between passes;
            // they are what clears `reading`.
            asio::post(context, [this] { cancelReads(); });
        }
    }

    void queue(const std::shared_ptr<Session>& session, Frame frame) {
        session->outbox.push_back(std::move(frame));
        writeNext(session);
    }

    void writeNext(const std::shared_ptr<Session>& session) {
        // With two frames queued, the first starts writing and the second stops here; the first
        // one's handler then pops it and calls back to send the second.
        if (session->writing || session->outbox.empty()) {
            return;
        }
        session->writing = true;
        session->ws.text(session->outbox.front().text);
        // The write refers to the payload inside the deque without copying it. Appending to a
        // deque leaves its elements in place, but the frame must not be popped before the handler
        // runs.
        session->ws.async_write(asio::buffer(session->outbox.front().payload),
                                [this, session](const error_code& error, std::size_t) {
                                    session->writing = false;
                                    if (error) {
                                        return; // the read side notices the lost connection
                                    }
                                    session->outbox.pop_front();
                                    writeNext(session);
                                });
    }

    void sendToAll(const Frame& frame) {
        run([&] {
            for (auto& session : sessions) {
                queue(session, frame);
            }
        });
    }

    void dropAll() {
        for (auto& session : sessions) {
            error_code ignored;
            // Lingering for zero seconds makes the close discard unsent data and send a reset
            // instead of an orderly shutdown.
            session->ws.next_layer().set_option(tcp::socket::linger(true, 0), ignored);
            session->ws.next_layer().close(ignored);
        }
        sessions.clear();
    }
};

WebSocketTestServer::WebSocketTestServer(std::uint16_t port) : state_(std::make_unique<State>()) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // Binding to port 0 lets the system choose, so the real number is read back from the socket.
    state_->port = state_->acceptor.local_endpoint().port();
    state_->accept();
    // The plain pointer stays valid because the destructor calls stop(), which joins the thread
    // before the state is destroyed.
    state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

WebSocketTestServer::~WebSocketTestServer() {
    stop();
}

std::uint16_t WebSocketTestServer::port() const {
    return state_->port;
}

std::string WebSocketTestServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(state_->port) + "/bridge";
}

void WebSocketTestServer::setOnText(std::function<void(const std::string&)> onText) {
    state_->run([&] { state_->onText = std::move(onText); });
}

void WebSocketTestServer::setGreeting(std::string text) {
    state_->run([&] { state_->greeting = std::move(text); });
}

std::vector<std::string> WebSocketTestServer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

int WebSocketTestServer::acceptedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

int WebSocketTestServer::openCount() const {
    int count = 0;
    // Once the server has stopped, run() does nothing and the count stays 0.
    state_->run([&] { count = static_cast<int>(state_->sessions.size()); });
    return count;
}

std::vector<std::uint16_t> WebSocketTestServer::closeCodes() const {
    std::lock_guard lock(state_->mutex);
    return state_->closeCodes;
}

void WebSocketTestServer::sendText(const std::string& text) {
    state_->sendToAll(Frame{true, text});
}

void WebSocketTestServer::sendBinary(const std::string& bytes) {
    state_->sendToAll(Frame{false, bytes});
}

void WebSocketTestServer::closeAll() {
    state_->run([this] {
        for (auto& session : state_->sessions) {
            session->closedByServer = true;
            // The handler's only task is to hold the session until the close completes, since the
            // list lets go of it just below.
            session->ws.async_close(websocket::close_code::normal, [session](const error_code&) {});
        }
        state_->sessions.clear();
    });
}

void WebSocketTestServer::abortAll() {
    state_->run([this] { state_->dropAll(); });
}

void WebSocketTestServer::goSilent() {
    state_->run([this] {
        // The aborted read handlers check this flag: with it set they return early and leave their
        // sessions listed and connected.
        state_->silent = true;
        state_->cancelReads();
    });
}

void WebSocketTestServer::stop() {
    // The sockets are closed while the thread still runs, as only it may touch the sessions. A
    // second call skips both this and the join.
    state_->run([this] {
        state_->acceptor.close();
        state_->dropAll();
    });
    if (state_->thread.joinable()) {
        state_->keepRunning.reset();
        state_->context.stop();
        state_->thread.join();
    }
}

} // namespace ostrel
