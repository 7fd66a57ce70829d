#include "midi/PortQueue.h"

#include "platform/HostClock.h"

#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {

// How often a head item that mayDeliver refused is looked at again.
constexpr std::uint64_t recheckNs = 5 * nsPerMs;

} // namespace

std::shared_ptr<PortQueue> PortQueue::create(std::string label, Callbacks callbacks) {
    return std::shared_ptr<PortQueue>(new PortQueue(std::move(label), std::move(callbacks)));
}

PortQueue::PortQueue(std::string label, Callbacks callbacks)
    : callbacks_(std::move(callbacks)), queue_(std::move(label)) {}

void PortQueue::enqueue(Item item) {
    queue_.async([self = shared_from_this(), item = std::move(item)]() mutable {
        self->enqueueOnQueue(std::move(item));
    });
}

bool PortQueue::isIdle() {
    return queue_.sync([this] { return items_.empty() && !scheduled_ && !busy_; });
}

bool PortQueue::hasQueued(std::int64_t before) {
    return queue_.sync([this, before] {
        return std::ranges::any_of(items_,
                                   [before](const Item& item) { return item.seq < before; });
    });
}

void PortQueue::clear() {
    queue_.sync([this] { items_.clear(); });
}

void PortQueue::enqueueOnQueue(Item item) {
    auto pending = item.key ? std::ranges::find(items_, item.key, &Item::key) : items_.end();
    if (pending != items_.end()) {
        // The newer item takes the older one's place, so a burst goes out where it began.
        *pending = std::move(item);
        callbacks_.onCoalesce();
    } else {
        items_.push_back(std::move(item));
    }
    schedule();
}

void PortQueue::schedule() {
    if (scheduled_ || items_.empty()) {
        return;
    }
    auto gapMs = std::max(callbacks_.gapFor(items_.front()), lastGapMs_);
    std::uint64_t earliestNs =
        lastSendNs_ == 0 ? 0 : lastSendNs_ + static_cast<std::uint64_t>(gapMs) * nsPerMs;
    auto now = hostNowNs();
    armPump(earliestNs > now ? earliestNs - now : 0, earliestNs);
}

void PortQueue::armPump(std::uint64_t delayNs, std::uint64_t earliestNs) {
    scheduled_ = true;
    queue_.after(std::chrono::nanoseconds(delayNs),
                 [self = shared_from_this(), earliestNs] { self->pump(earliestNs); });
}

void PortQueue::pump(std::uint64_t earliestNs) {
    scheduled_ = false;
    if (items_.empty()) {
        return;
    }
    if (hostNowNs() < earliestNs) {
        schedule();
        return;
    }
    if (!callbacks_.mayDeliver(items_.front())) {
        // The head stays where it is, so nothing behind it overtakes it.
        armPump(recheckNs, earliestNs);
        return;
    }
    auto item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    callbacks_.deliver(item);
    busy_ = false;
    // Measured after the delivery returned: a slow delivery does not eat into the next gap.
    lastSendNs_ = hostNowNs();
    lastGapMs_ = callbacks_.gapFor(item);
    schedule();
}

} // namespace ostrel
