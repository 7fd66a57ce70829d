#include "sim/emulator/EmulatorServerSessions.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

namespace ostrel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A client that connects and neither sends a command nor closes is let go after this long.
constexpr std::chrono::seconds commandLimit{5};
// Longer than any command; a longer line is answered as unknown.
constexpr std::size_t lineLimit = 256;
// The longest audio stall asked for: longer than a listener's patience is a cut, not a stall.
constexpr std::int64_t longestAudioStallMs = 60000;

// The milliseconds of "audio-stall MS": digits only, within the longest stall.
std::optional<std::chrono::milliseconds> audioStallOf(const std::string& command) {
    constexpr std::string_view name = "audio-stall ";
    if (!command.starts_with(name)) {
        return std::nullopt;
    }
    const char* first = command.data() + name.size();
    const char* last = command.data() + command.size();
    std::int64_t ms = -1;
    const auto [end, error] = std::from_chars(first, last, ms);
    if (error != std::errc() || end != last || first == last || *first == '-' ||
        ms > longestAudioStallMs) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
}

class ControlConnection : public EmulatorConnection,
                          public std::enable_shared_from_this<ControlConnection> {
public:
    ControlConnection(std::shared_ptr<EmulatorServerCore> core, tcp::socket socket)
        : core_(std::move(core)), stream_(std::move(socket)) {}

    void readCommand() {
        // Set once and not renewed, so the limit covers the reply's write as well as the read.
        stream_.expires_after(commandLimit);
        asio::async_read_until(
            stream_, asio::dynamic_buffer(line_, lineLimit), '\n',
            [self = shared_from_this()](const error_code& error, std::size_t length) {
                self->onLine(error, length);
            });
    }

    void close() override { abort(); }
    // Does not tell the core itself: the closed socket makes the outstanding read or write
    // complete, and that callback calls end().
    void abort() override {
        error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void onLine(const error_code& error, std::size_t length) {
        bool lineEnded = !error;
        // A client may also end its command by closing its side instead of sending a newline.
        bool closedAfterText = error == asio::error::eof && !line_.empty();
        if (!lineEnded && !closedAfterText && error != asio::error::not_found) {
            end(); // a probe that connected and left, a time-out, a reset
            return;
        }
        std::string command = lineEnded ? line_.substr(0, length - 1) : line_;
        if (!command.empty() && command.back() == '\r') {
            command.pop_back();
        }
        const bool whole = lineEnded || closedAfterText;
        bool stop = whole && command == "stop";
        if (stop) {
            reply_ =
                (core_->handlers.stop ? core_->handlers.stop() : std::string("stopped")) + "\n";
        } else if (whole && command == "status" && core_->handlers.status) {
            reply_ = core_->handlers.status() + "\n";
        } else if (whole && command == "garble" && core_->handlers.garble) {
            reply_ = core_->handlers.garble() + "\n";
        } else if (const auto stall = whole ? audioStallOf(command) : std::nullopt;
                   stall && core_->handlers.stallAudio) {
            reply_ = core_->handlers.stallAudio(*stall) + "\n";
        } else if (whole && command == "audio-cut" && core_->handlers.cutAudio) {
            reply_ = core_->handlers.cutAudio() + "\n";
        } else {
            reply_ = "error: unknown command\n";
        }
        asio::async_write(stream_, asio::buffer(reply_),
                          [self = shared_from_this(), stop](const error_code&, std::size_t) {
                              self->end();
                              if (stop) {
                                  self->core_->shutdown();
                              }
                          });
    }

    void end() { core_->closeAndForget(stream_.socket(), this); }

    std::shared_ptr<EmulatorServerCore> core_;
    boost::beast::tcp_stream stream_;
    std::string line_;
    std::string reply_;
};

} // namespace

std::shared_ptr<EmulatorConnection> serveControlConnection(std::shared_ptr<EmulatorServerCore> core,
                                                           tcp::socket socket) {
    auto connection = std::make_shared<ControlConnection>(std::move(core), std::move(socket));
    connection->readCommand();
    return connection;
}

} // namespace ostrel
