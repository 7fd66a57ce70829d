// The runner's start and stop sequences: resources are taken in a fixed order and given back in
// the reverse one.

#include "runtime/BridgeRunner.h"

#include "config/ConfigLoading.h"
#include "platform/PrintLine.h"
#include "platform/ThreadPriority.h"
#include "runtime/TouchClaim.h"

#include <boost/url/parse.hpp>

#include <thread>

namespace ostrel {

namespace {

constexpr int touchGapMs = 20;
constexpr double flushTimeoutSeconds = 3.0;
// Lets the last paced message leave the MIDI system before its port closes.
constexpr auto afterFlushPause = std::chrono::milliseconds(200);
// What a Touch send answers once the runner is gone: "port not open".
constexpr std::int32_t sendWithoutRunner = -6;

// Only plain WebSocket URLs with a host can be dialled by the bridge socket.
std::optional<boost::urls::url> bridgeURL(const std::string& text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::ws || parsed->host().empty()) {
        return std::nullopt;
    }
    return boost::urls::url(*parsed);
}

} // namespace

std::shared_ptr<BridgeRunner> BridgeRunner::create(BridgeOptions options,
                                                   std::chrono::milliseconds statsPeriod) {
    return std::shared_ptr<BridgeRunner>(new BridgeRunner(std::move(options), statsPeriod));
}

BridgeRunner::BridgeRunner(BridgeOptions options, std::chrono::milliseconds statsPeriod)
    : log(printLine), options_(std::move(options)), statsPeriod_(statsPeriod) {}

std::expected<void, BridgeError> BridgeRunner::start() {
    if (started_) {
        return {};
    }
    auto loaded = loadRepositoryConfig(
        {options_.rootPath, options_.profilePath, options_.mappingPath, options_.controlsPath});
    if (!loaded) {
        return std::unexpected(BridgeError::config(loaded.error().description()));
    }
    auto url = bridgeURL(options_.serverURL);
    if (!url) {
        return std::unexpected(BridgeError::config("bad server URL " + options_.serverURL));
    }
    auto claim = claimTouch();
    if (!claim) {
        return std::unexpected(claim.error());
    }
    lock_ = std::move(*claim);
    // The player's input waits behind nothing else the machine does, where the user may have it.
    log("ostrel.bridge priority: " + q_->raisePriority(ThreadPriorityLevel::raised).text());

    paths_ = std::move(loaded->paths);
    for (const std::string& reason : paths_->skipped) {
        log("repository search skipped a folder: " + reason);
    }
    session_.emplace(std::move(loaded->config), options_.lights, options_.capturePath.has_value());
    for (const std::string& line : session_->setupLog()) {
        log(line);
    }

    ports_ = std::make_shared<TouchPorts>();
    std::weak_ptr<BridgeRunner> weak = weak_from_this();
    output_ = PacedOutput::create(
        touchGapMs, touchGapMs, touchGapMs,
        [weak, ports = ports_](PortRole role, const Bytes& bytes) {
            return weak.expired() ? sendWithoutRunner : ports->send(role, bytes);
        },
        [weak, ports = ports_] { return weak.expired() ? sendWithoutRunner : ports->startup(); });
    output_->setOnError(weakly(
        weak, [](BridgeRunner& self, const std::string& text) { self.log("output: " + text); }));

    socket_ = BridgeSocket::create(std::move(*url), *q_);
    socket_->onLog =
        weakly(weak, [](BridgeRunner& self, const std::string& text) { self.log(text); });
    socket_->onOpen =
        weakly(weak, [](BridgeRunner& self) { self.carryOut(self.session_->socketUp()); });
    socket_->onClose =
        weakly(weak, [](BridgeRunner& self) { self.carryOut(self.session_->socketDown()); });
    socket_->onText =
        weakly(weak, [](BridgeRunner& self, const std::string& text) { self.receive(text); });

    // Called on the MIDI system's threads: hand over and return. A packet is played at once on
    // the MIDI thread while the bridge queue is idle, as waking the queue's thread for it was most
    // of a packet's way to the emulator; touchPacket never calls back into the MIDI session, so
    // it may run there.
    ports_->onPacket = [weak, queue = q_](PortRole role, const Bytes& bytes,
                                          std::uint64_t arrivalNs) {
        queue->runOrQueue(weakly(weak, [role, bytes, arrivalNs](BridgeRunner& self) {
            self.touchPacket(role, bytes, arrivalNs);
        }));
    };
    ports_->onSetupChanged = [weak, queue = q_] {
        queue->async(weakly(weak, [](BridgeRunner& self) { self.rescan(); }));
    };

    auto opened = ports_->open(options_.lights);
    if (!opened) {
        lock_.reset();
        return std::unexpected(BridgeError::midi(opened.error().description()));
    }
    openCapture();
    reader_ = std::make_unique<SerialQueue>("ostrel.reload");
    started_ = true;

    const int inputs = *opened;
    q_->sync([this, inputs] { carryOut(session_->start(inputs)); });
    socket_->start();
    if (options_.watch) {
        startWatching();
    }
    if (options_.verbose) {
        statsTimer_ = q_->repeat(statsPeriod_,
                                 weakly(weak, [](BridgeRunner& self) { self.reportLatency(); }));
    }
    return {};
}

void BridgeRunner::stop() {
    if (!started_.exchange(false)) {
        return;
    }
    statsTimer_.cancel();
    stopWatching();
    q_->sync([this] { carryOut(session_->stop()); });
    output_->flush(flushTimeoutSeconds);
    std::this_thread::sleep_for(afterFlushPause);
    socket_->stop();
    ports_->close();
    lock_.reset();
    closeCapture();
}

BridgeRunner::State BridgeRunner::state() {
    if (q_->isCurrent()) {
        return state_;
    }
    return q_->sync([this] { return state_; });
}

} // namespace ostrel
