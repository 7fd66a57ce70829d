/*
 * Takes PCM from a WebSocket stream and hands it to core_, which is built over the audio output.
 * The core, the connection and the diagnostics timer are worked on one serial queue, also handed
 * to the WebSocket client; device callbacks and public calls reach it through async() or sync().
 * Deferred steps hold the object weakly and do nothing once it is gone. The two kinds of loss
 * recover separately: a broken stream through fail() and a delayed connect(), a lost device
 * through outputFailed(), reopenLater() and reopen().
 */
#include "audio/NativeAudio.h"

#include "config/DecimalText.h"
#include "platform/Settings.h"
#include "platform/WebSocketClient.h"

#include <cmath>
#include <string>
#include <utility>

namespace ostrel {

namespace {

// Long enough for a busy machine, short enough that a hung emulator is retried.
constexpr std::chrono::seconds connectTimeout{5};
// Keep-alive pings after this much silence; a peer that answers nothing for two counts as lost.
constexpr std::chrono::seconds pingInterval{5};

} // namespace

// A shared_ptr must own the object before start() runs: without one weak_from_this() is empty, and
// the callbacks and delayed steps built from it would do nothing.
std::shared_ptr<NativeAudio> NativeAudio::create(std::unique_ptr<AudioOutput> output,
                                                 Options options) {
    return std::shared_ptr<NativeAudio>(new NativeAudio(std::move(output), std::move(options)));
}

NativeAudio::NativeAudio(std::unique_ptr<AudioOutput> output, Options options)
    : options_(std::move(options)), queue_(std::make_shared<SerialQueue>("ostrel.audio")),
      output_(std::move(output)),
      core_(*output_, [this](std::int64_t frames, std::int64_t generation) {
          // Plain `this` is enough, since the core is a member. The weak pointer is taken inside
          // completion(), when the core asks for a callback, because weak_from_this() is still
          // empty while the constructor runs.
          return completion(frames, generation);
      }) {}

// The player calls this from its own thread, possibly after this object is gone: it holds the
// queue and the object weakly, and the report counts only for its own connection.
AudioPlayer::Consumed NativeAudio::completion(std::int64_t frames, std::int64_t generation) {
    return
        [queue = std::weak_ptr<SerialQueue>(queue_), weak = weak_from_this(), frames, generation] {
            if (auto target = queue.lock()) {
                // Passes on the weak pointer, not the locked one, so a step waiting on the queue
                // does not prolong the object's life.
                target->async([weak, frames, generation] {
                    if (auto self = weak.lock()) {
                        self->core_.consumed(frames, generation);
                    }
                });
            }
        };
}

// The device calls these from its own threads, possibly after this object is gone.
std::function<void()> NativeAudio::onQueue(void (*step)(NativeAudio&)) {
    // `step` is a bare function pointer, so the lambdas given in start() cannot capture; they get
    // the object as their argument, locked for as long as the step runs.
    return [queue = std::weak_ptr<SerialQueue>(queue_), weak = weak_from_this(), step] {
        if (auto target = queue.lock()) {
            target->async([weak, step] {
                if (auto self = weak.lock()) {
                    step(*self);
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
    // Handlers are in place before the device starts, so one that fails or changes its period at
    // once already has somewhere to report.
    output_->onFailure(onQueue([](NativeAudio& self) { self.outputFailed(); }));
    output_->onUnderrun(onQueue([](NativeAudio& self) { self.core_.deviceUnderran(); }));
    output_->onPeriodChange(onQueue([](NativeAudio& self) { self.devicePeriodChanged(); }));
    if (auto started = output_->start(); !started) {
        libraryMessages_ = {};
        return started;
    }
    log("NATIVE AUDIO " + output_->name() + " output " + decimalText(output_->sampleRate()) +
        " Hz / " + std::to_string(output_->channels()) + " channels; PCM 44100 Hz stereo");
    // Cut to whole milliseconds, not rounded: 0.0129 s is logged as 12 ms.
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
    // Waits for the queue, so the first connection has been asked for by the time start() returns.
    // devicePeriodChanged() ignores reports while the core is inactive, so the device's period is
    // read afresh here, after activate().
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

// Returns before the target is applied. The period note is asked for only when the core answers
// with a line.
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

// Waits until the device and the connection are shut down. Reconnects and reopens already
// scheduled are not cancelled; they ask the core when they run. The message route goes last, so
// what the audio libraries say while the device closes is still logged.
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

NativeAudio::Status NativeAudio::status() {
    // One step on the queue reads all the fields, so no other queued step can change the core
    // between them.
    return queue_->sync([this] {
        return Status{output_->isPlaying(),  core_.isOutputLost(),          streamConnected_,
                      core_.targetInForce(), core_.counters().targetFrames, output_->name(),
                      core_.isIdle()};
    });
}

// The device's report may come late: it counts only while the device still says it failed, not
// once it has been opened again.
void NativeAudio::outputFailed() {
    const auto reason = output_->failure();
    if (!reason) {
        return;
    }
    // The core decides whether the report counts: without a line from it, nothing is announced and
    // no reopening is scheduled.
    if (auto line = core_.outputLost(*reason)) {
        log(*line);
        outputChanged(*line);
        reopenLater();
    }
}

// The band and the smallest target follow the device's new period from its next request on.
void NativeAudio::devicePeriodChanged() {
    const auto frames = output_->periodFrames();
    // Compares the period as it is now, not as it was when reported. If it goes from 256 to 512
    // and back before this step runs, 256 equals the core's figure and nothing is logged.
    if (!core_.isActive() || frames == core_.devicePeriod()) {
        return;
    }
    log("NATIVE AUDIO the device now takes " + std::to_string(frames) + " frames at a time");
    if (auto note = core_.fitDevicePeriod(frames)) {
        log(*note);
    }
}

void NativeAudio::reopenLater() {
    // No delay from the core means no further attempt, which ends the chain of retries.
    if (const auto delay = core_.untilReopen()) {
        queue_->after(*delay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->reopen();
            }
        });
    }
}

void NativeAudio::reopen() {
    // The loss may be over by the time the delay has passed; a device that is back must not be
    // stopped and started again.
    if (!core_.isOutputLost()) {
        return;
    }
    output_->stopEngine();
    if (!output_->start()) {
        // The core hears of the failed attempt first, because reopenLater() then asks it how long
        // to wait. The error itself is not logged, so repeated attempts stay quiet.
        core_.reopenFailed();
        reopenLater();
        return;
    }
    const std::string back = core_.outputBack(output_->name());
    log(back);
    outputChanged(back);
    // The device may come back with another period than it had, so the core is fitted to it again.
    if (auto note = core_.fitDevicePeriod(output_->periodFrames())) {
        log(*note);
    }
}

void NativeAudio::closeConnection() {
    streamConnected_ = false;
    // Empties connection_ before closing, so a second call finds nothing to close.
    if (auto connection = std::exchange(connection_, nullptr)) {
        connection->close();
    }
}

void NativeAudio::connect() {
    // The generation marks this connection. The callbacks below carry it, so a late message or
    // failure from an earlier connection fails isCurrent() and cannot disturb the present one.
    // Without a generation no connection is made.
    const auto generation = core_.connect();
    if (!generation) {
        return;
    }
    WebSocketClient::Options options;
    options.host = emulator::host;
    options.port = options_.port;
    options.hostField = std::string(emulator::host) + ":" + std::to_string(options_.port);
    options.connectTimeout = connectTimeout;
    options.pingInterval = pingInterval;
    options.maxMessageBytes = maxMessageBytes;

    // Results count only for the connection they belong to.
    WebSocketClient::Callbacks callbacks;
    callbacks.onOpen = [weak = weak_from_this(), g = *generation] {
        if (auto self = weak.lock(); self && self->core_.isCurrent(g)) {
            self->streamConnected_ = true;
        }
    };
    callbacks.onMessage = [weak = weak_from_this(),
                           g = *generation](const WebSocketClient::Message& message) {
        auto self = weak.lock();
        // Text messages are skipped; only binary ones are taken as audio.
        if (!self || !self->core_.isCurrent(g) || message.isText) {
            return;
        }
        // The generation goes in with the bytes, so that completion() can later report played
        // frames against the connection they came from.
        if (auto line = self->core_.enqueue(message.bytes, g)) {
            self->log(*line);
        }
    };
    callbacks.onFail = [weak = weak_from_this(),
                        g = *generation](const WebSocketClient::Failure& failure) {
        auto self = weak.lock();
        if (!self || !self->core_.isCurrent(g)) {
            return;
        }
        self->fail(failure.messageTooBig ? "the stream sent a message over " +
                                               std::to_string(maxMessageBytes) + " bytes"
                                         : failure.reason);
    };
    connection_ = WebSocketClient::connect(*queue_, std::move(options), std::move(callbacks));
}

// The client has ended itself by the time it reports a failure.
void NativeAudio::fail(const std::string& description) {
    log("NATIVE AUDIO connection: " + description);
    streamConnected_ = false;
    core_.connectionFailed();
    connection_.reset();
    // The wait is the same after each failure, unlike reopenLater(), which takes its delay from
    // the core. connect() then asks the core again whether a connection is wanted.
    queue_->after(options_.reconnectDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->connect();
        }
    });
}

} // namespace ostrel
