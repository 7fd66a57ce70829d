/*
 * Passes messages to the log of the newest route. Taking a route stores its log and a fresh burst
 * limit under the mutex that deliver and release also take. A Route that is destroyed or assigned
 * over calls release with its id.
 */
#include "platform/MessageRouter.h"

#include <utility>

namespace ostrel {

MessageRouter::Route MessageRouter::routeTo(Log log, BurstLimit::Limits limits) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1, leaving 0 for no route. After routes 1 and 2 are taken, releasing 1
    // changes nothing.
    currentId_ = ++lastId_;
    log_ = std::move(log);
    limit_ = BurstLimit(limits);
    hooks_.attach();
    return Route(this, currentId_);
}

void MessageRouter::deliver(std::string line, bool always) {
    Log log;
    std::string note;
    {
        std::lock_guard lock(mutex_);
        if (!log_) {
            return;
        }
        const BurstLimit::Verdict verdict = limit_.admit();
        if (verdict.leftOut > 0) {
            note = hooks_.leftOut(verdict.leftOut);
        }
        if (!verdict.shown && !always) {
            // Emptied rather than returning, so a pending note still goes out.
            line.clear();
        }
        // Copied so that a release during the call can't destroy the running function.
        log = log_;
    }
    // Outside the lock: the log may take its time, and a message may come from any thread.
    if (!note.empty()) {
        log(note);
    }
    if (!line.empty()) {
        log(line);
    }
}

void MessageRouter::release(unsigned long id) {
    std::lock_guard lock(mutex_);
    if (id == 0 || id != currentId_) {
        return; // a later route has taken over
    }
    currentId_ = 0;
    log_ = nullptr;
    hooks_.detach();
}

// The source is left null, so its destructor releases nothing.
MessageRouter::Route::Route(Route&& other) noexcept
    : router_(std::exchange(other.router_, nullptr)), id_(std::exchange(other.id_, 0)) {}

MessageRouter::Route& MessageRouter::Route::operator=(Route&& other) noexcept {
    if (this != &other) {
        if (router_) {
            router_->release(id_);
        }
        router_ = std::exchange(other.router_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

MessageRouter::Route::~Route() {
    if (router_) {
        router_->release(id_);
    }
}

} // namespace ostrel
