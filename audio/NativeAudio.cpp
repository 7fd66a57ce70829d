#include "audio/NativeAudio.h"

#include "config/DecimalText.h"
#include "platform/Settings.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cmath>
#include <string>
#include <utility>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Long enough for a busy machine, short enough that a hung emulator is retried.
constexpr std::chrono::seconds connectTimeout{5};
// Keep-alive pings after this much silence; a peer that answers nothing for two counts as lost.
constexpr std::chrono::seconds pingInterval{5};

} // namespace

// One connection attempt and, once open, that connection; every handler of an operation on it
// holds it, so the stream outlives whatever is outstanding on it.
struct NativeAudio::Connection {
    explicit Connection(asio::io_context& context) : ws(context) {}

    void cancel() { beast::get_lowest_layer(ws).close(); }

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
};

std::shared_ptr<NativeAudio> NativeAudio::create(std::unique_ptr<AudioOutput> output,
                                                 Options options) {
    return std::shared_ptr<NativeAudio>(new NativeAudio(std::move(output), std::move(options)));
}

NativeAudio::NativeAudio(std::unique_ptr<AudioOutput> output, Options options)
    : options_(std::move(options)), queue_(std::make_shared<SerialQueue>("ostrel.audio")),
      output_(std::move(output)),
      core_(*output_, [this](std::int64_t frames, std::int64_t generation) {
          return completion(frames, generation);
      }) {}

NativeAudio::~NativeAudio() {
    // Dropped without stop(): end the connection where its stream lives; the output's own
    // destructor closes the device.
    if (auto connection = std::move(connection_)) {
        queue_->async([connection] { connection->cancel(); });
    }
}

// The player calls this from its own thread, possibly after this object is gone: it holds the
// queue and the object weakly, and the report counts only for its own connection.
AudioPlayer::Consumed NativeAudio::completion(std::int64_t frames, std::int64_t generation) {
    return
        [queue = std::weak_ptr<SerialQueue>(queue_), weak = weak_from_this(), frames, generation] {
            if (auto target = queue.lock()) {
                target->async([weak, frames, generation] {
                    if (auto self = weak.lock()) {
                        if (auto line = self->core_.consumed(frames, generation)) {
                            self->log(*line);
                        }
                    }
                });
            }
        };
}

std::expected<void, AudioOutputError> NativeAudio::start() {
    // The libraries' messages may come from any thread, even while this object goes.
    libraryMessages_ =
        AudioLibraryMessages::routeTo([weak = weak_from_this()](const std::string& line) {
            if (auto self = weak.lock()) {
                self->log(line);
            }
        });
    if (auto started = output_->start(); !started) {
        libraryMessages_ = {};
        return started;
    }
    log("NATIVE AUDIO " + output_->name() + " output " + decimalText(output_->sampleRate()) +
        " Hz / " + std::to_string(output_->channels()) + " channels; PCM 44100 Hz stereo");
    const auto latency = static_cast<std::int64_t>(std::trunc(output_->latencySeconds() * 1000));
    log("NATIVE AUDIO output presentationLatency=" + std::to_string(latency) + " ms (diagnostic)");
    if (const auto priority = output_->devicePriority(); !priority.empty()) {
        log("NATIVE AUDIO device thread: " + priority);
    }
    log("NATIVE AUDIO queue " + queue_->label() + ": " +
        queue_->raisePriority(ThreadPriorityLevel::raised).text());

    const auto settings =
        options_.settingsPath ? Settings::load(*options_.settingsPath) : Settings::load();
    const auto setting = settings.integer("audioTargetFrames");
    queue_->sync([this, setting] {
        core_.activate(setting);
        if (auto note = core_.fitDevicePeriod(output_->periodFrames())) {
            log(*note);
        }
        connect();
        timer_ = queue_->repeat(options_.diagnosticsPeriod, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->log(self->core_.diagnostics());
            }
        });
    });
    return {};
}

void NativeAudio::setTarget(std::int64_t frames) {
    queue_->async([weak = weak_from_this(), frames] {
        if (auto self = weak.lock()) {
            if (auto line = self->core_.setTarget(frames)) {
                self->log(*line);
                if (auto note = self->core_.periodNote()) {
                    self->log(*note);
                }
            }
        }
    });
}

void NativeAudio::stop() {
    queue_->sync([this] {
        core_.deactivate();
        timer_.cancel();
        closeConnection();
        output_->stopEngine();
    });
    libraryMessages_ = {};
}

NativeAudioCore::Counters NativeAudio::counters() {
    return queue_->sync([this] { return core_.counters(); });
}

void NativeAudio::closeConnection() {
    if (auto connection = std::exchange(connection_, nullptr)) {
        if (connection->ws.is_open()) {
            connection->ws.async_close(websocket::close_code::going_away,
                                       [connection](const error_code&) {});
        }
        connection->cancel();
    }
}

void NativeAudio::connect() {
    const auto generation = core_.connect();
    if (!generation) {
        return;
    }
    auto connection = std::make_shared<Connection>(queue_->context());
    connection_ = connection;
    connection->ws.read_message_max(maxMessageBytes);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
    auto& stream = beast::get_lowest_layer(connection->ws);
    stream.expires_after(connectTimeout);
    stream.async_connect(endpoint, [weak = weak_from_this(), connection,
                                    g = *generation](const error_code& error) {
        auto self = weak.lock();
        if (!self || !self->core_.isCurrent(g)) {
            return;
        }
        if (error) {
            self->fail(connection, error.message());
            return;
        }
        beast::get_lowest_layer(connection->ws).expires_never();
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = connectTimeout;
        timeouts.idle_timeout = 2 * pingInterval;
        timeouts.keep_alive_pings = true;
        connection->ws.set_option(timeouts);
        const std::string host = "127.0.0.1:" + std::to_string(self->options_.port);
        connection->ws.async_handshake(host, "/", [weak, connection, g](const error_code& error) {
            auto self = weak.lock();
            if (!self || !self->core_.isCurrent(g)) {
                return;
            }
            if (error) {
                self->fail(connection, error.message());
                return;
            }
            self->receive(connection, g);
        });
    });
}

void NativeAudio::receive(const std::shared_ptr<Connection>& connection, std::int64_t generation) {
    connection->ws.async_read(
        connection->incoming,
        [weak = weak_from_this(), connection, generation](const error_code& error, std::size_t) {
            auto self = weak.lock();
            if (!self || !self->core_.isCurrent(generation)) {
                return;
            }
            if (error == websocket::error::message_too_big) {
                self->fail(connection, "the stream sent a message over " +
                                           std::to_string(maxMessageBytes) + " bytes");
                return;
            }
            if (error) {
                self->fail(connection, error.message());
                return;
            }
            if (connection->ws.got_binary()) {
                const auto data = connection->incoming.cdata();
                const auto* bytes = static_cast<const std::uint8_t*>(data.data());
                if (auto line = self->core_.enqueue({bytes, data.size()}, generation)) {
                    self->log(*line);
                }
            }
            connection->incoming.clear();
            self->receive(connection, generation);
        });
}

void NativeAudio::fail(const std::shared_ptr<Connection>& connection,
                       const std::string& description) {
    log("NATIVE AUDIO connection: " + description);
    core_.connectionFailed();
    if (connection_ == connection) {
        connection_.reset();
    }
    connection->cancel();
    queue_->after(options_.reconnectDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->connect();
        }
    });
}

} // namespace ostrel
