#include "midi/PacedOutput.h"

#include <chrono>
#include <thread>
#include <utility>
#include <variant>

namespace ostrel {

namespace {

const std::string startupKey = "startup";
// The startup item asks for the same gap whatever the gaps chosen for messages.
constexpr int startupGapMs = 20;

bool isStartup(const PortQueue::Item& item) {
    return std::holds_alternative<PortQueue::Startup>(item.payload);
}

} // namespace

std::shared_ptr<PacedOutput> PacedOutput::create(int publicGapMs, int padGapMs, int privateGapMs,
                                                 Sender send, StartupFn startup) {
    std::shared_ptr<PacedOutput> output(new PacedOutput(std::move(send), std::move(startup)));
    // The queues may outlive the output while a timer is armed; their callbacks then do nothing.
    std::weak_ptr<PacedOutput> weak = output;
    auto onCoalesce = [weak] {
        if (auto output = weak.lock()) {
            output->countCoalesced();
        }
    };
    auto deliverAs = [weak](PortRole role) {
        return [weak, role](const PortQueue::Item& item) {
            if (auto output = weak.lock()) {
                output->deliver(role, item);
            }
        };
    };

    PortQueue::Callbacks publicCallbacks;
    publicCallbacks.gapFor = [publicGapMs, padGapMs](const PortQueue::Item& item) {
        if (isStartup(item)) {
            return startupGapMs;
        }
        const auto& bytes = std::get<PortQueue::Message>(item.payload).bytes;
        return !bytes.empty() && bytes[0] == 0xF0 ? padGapMs : publicGapMs;
    };
    publicCallbacks.deliver = deliverAs(PortRole::Public);
    publicCallbacks.onCoalesce = onCoalesce;
    output->publicQueue_ = PortQueue::create("ostrel.out.public", std::move(publicCallbacks));

    PortQueue::Callbacks privateCallbacks;
    privateCallbacks.gapFor = [privateGapMs](const PortQueue::Item&) {
        return privateGapMs;
    };
    // Holds the Public queue itself, not the output: the Public queue never asks back, so this
    // synchronous query cannot deadlock.
    privateCallbacks.mayDeliver = [publicQueue =
                                       output->publicQueue_](const PortQueue::Item& item) {
        return !publicQueue->hasQueued(item.seq);
    };
    privateCallbacks.deliver = deliverAs(PortRole::Private);
    privateCallbacks.onCoalesce = onCoalesce;
    output->privateQueue_ = PortQueue::create("ostrel.out.private", std::move(privateCallbacks));
    return output;
}

PacedOutput::PacedOutput(Sender send, StartupFn startup)
    : sender_(std::move(send)), startupFn_(std::move(startup)) {}

std::optional<std::string> PacedOutput::coalesceKey(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 12 && bytes[0] == 0xF0 && bytes[4] == 0x65 && bytes[5] == 0x00 &&
        bytes[6] == 0x04) {
        return "pad" + std::to_string(bytes[7]);
    }
    if (bytes.size() == 3 && bytes[0] == 0xB0) {
        return "cc" + std::to_string(bytes[1]);
    }
    return std::nullopt;
}

std::int64_t PacedOutput::takeSeq() {
    std::lock_guard guard(lock_);
    return ++nextSeq_;
}

void PacedOutput::enqueue(PortRole role, Bytes bytes) {
    auto key = coalesceKey(bytes);
    PortQueue::Item item{PortQueue::Message{std::move(bytes)}, std::move(key), takeSeq()};
    (role == PortRole::Public ? publicQueue_ : privateQueue_)->enqueue(std::move(item));
}

void PacedOutput::enqueueStartup() {
    publicQueue_->enqueue({PortQueue::Startup{}, startupKey, takeSeq()});
}

PacedOutput::Stats PacedOutput::snapshot() const {
    std::lock_guard guard(lock_);
    return stats_;
}

void PacedOutput::setOnError(ErrorHandler handler) {
    std::lock_guard guard(lock_);
    onError_ = std::move(handler);
}

void PacedOutput::countCoalesced() {
    std::lock_guard guard(lock_);
    ++stats_.coalesced;
}

void PacedOutput::deliver(PortRole role, const PortQueue::Item& item) {
    const auto* message = std::get_if<PortQueue::Message>(&item.payload);
    std::int32_t code = message ? sender_(role, message->bytes) : startupFn_();
    ErrorHandler onError;
    {
        std::lock_guard guard(lock_);
        if (code == 0) {
            ++stats_.sent;
            return;
        }
        ++stats_.errors;
        onError = onError_;
    }
    // A failed item is reported once and not retried: resending a refused message cannot succeed,
    // and a late LED value is worth less than the ones queued behind it.
    if (onError) {
        onError("send to " + std::string(label(role)) + " failed (" + std::to_string(code) +
                "): " + (message ? hexString(message->bytes) : startupKey));
    }
}

bool PacedOutput::bothIdle() {
    return publicQueue_->isIdle() && privateQueue_->isIdle();
}

bool PacedOutput::flush(double timeoutSeconds) {
    // Monotonic rather than wall-clock time, so that a clock change cannot stretch or cut the wait.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeoutSeconds));
    while (std::chrono::steady_clock::now() < deadline) {
        if (bothIdle()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return bothIdle();
}

void PacedOutput::clear() {
    publicQueue_->clear();
    privateQueue_->clear();
}

} // namespace ostrel
