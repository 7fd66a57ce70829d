#include "runtime/BridgeSocket.h"

#include "platform/WebSocketClient.h"

#include <string>
#include <utility>

namespace ostrel {

namespace {

// Frames up to this size may be written on the spot, sparing the wake-up of the queue's thread
// that an asynchronous write's completion costs for every gesture; larger ones always take the
// asynchronous path. Far below the room a writable socket has (at least a third of its send
// buffer, itself at least 4 KiB), so a frame that passes the client's check goes out whole.
constexpr std::size_t writeNowMaxBytes = 1024;

} // namespace

std::shared_ptr<BridgeSocket> BridgeSocket::create(boost::urls::url url, SerialQueue& queue,
                                                   Timing timing) {
    return std::shared_ptr<BridgeSocket>(new BridgeSocket(std::move(url), queue, timing));
}

BridgeSocket::BridgeSocket(boost::urls::url url, SerialQueue& queue, Timing timing)
    : url_(std::move(url)), queue_(queue), timing_(timing) {}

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
        if (auto client = std::exchange(client_, nullptr)) {
            client->close();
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
    WebSocketClient::Options options;
    options.host = url_.host_address();
    options.port = url_.has_port() ? url_.port_number() : 80;
    options.hostField = std::string(url_.encoded_host_and_port());
    if (!url_.encoded_target().empty()) {
        options.target = std::string(url_.encoded_target());
    }
    options.connectTimeout = timing_.connectTimeout;
    options.pingInterval = timing_.pingInterval;
    options.maxMessageBytes = maxMessageBytes;
    options.writeNowMaxBytes = writeNowMaxBytes;

    // The client calls back only while it is the current one: every path that lets go of it
    // ends it first.
    WebSocketClient::Callbacks callbacks;
    callbacks.onOpen = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->open();
        }
    };
    callbacks.onMessage = [weak = weak_from_this()](const WebSocketClient::Message& message) {
        auto self = weak.lock();
        if (self && message.isText && self->onText) {
            self->onText(std::string(message.text()));
        }
    };
    callbacks.onFail = [weak = weak_from_this()](const WebSocketClient::Failure& failure) {
        if (auto self = weak.lock()) {
            if (failure.messageTooBig) {
                self->log("bridge socket: the emulator sent a message over " +
                          std::to_string(maxMessageBytes) + " bytes; dropping the connection");
            }
            self->fail();
        }
    };
    client_ = WebSocketClient::connect(queue_, std::move(options), std::move(callbacks));
}

void BridgeSocket::open() {
    isOpen_ = true;
    loggedDown_ = false;
    log("bridge socket connected: " + std::string(url_.buffer()));
    if (onOpen) {
        onOpen();
    }
}

bool BridgeSocket::enqueue(std::string text) {
    if (!isOpen_) {
        return false;
    }
    if (client_->waitingBytes() + text.size() > maxWaitingBytes) {
        log("bridge socket: the emulator is not taking what is sent (" +
            std::to_string(client_->waitingBytes()) + " bytes waiting); dropping the connection");
        fail();
        return false;
    }
    // A copy: a frame that fails on the spot fails the connection, which lets go of the client
    // before it is done.
    const auto client = client_;
    return client->send(std::move(text));
}

// Reached once per attempt or connection: the client reports only its first failure, and ends
// itself then; frames piling up end it here.
void BridgeSocket::fail() {
    bool wasOpen = isOpen_;
    isOpen_ = false;
    if (auto client = std::exchange(client_, nullptr)) {
        client->cancel();
    }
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
        if (self && !self->client_) {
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
