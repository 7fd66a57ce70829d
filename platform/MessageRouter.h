#pragma once

#include "platform/BurstLimit.h"

#include <functional>
#include <mutex>
#include <string>

namespace ostrel {

// Where a library's own messages go while a front end holds a route (ALSA's and JACK's, Qt's):
// such a library has one message handler for the whole process, so there is one log at a time,
// the latest route's, and its lines arrive a few at a time (BurstLimit). Lines may come from any
// thread, also while the program's statics are torn down: a router is made once and never
// destroyed.
class MessageRouter {
public:
    using Log = std::function<void(const std::string&)>;

    // Given back when it goes; a route that a later one replaced gives back nothing.
    class Route {
    public:
        Route() = default;
        Route(Route&& other) noexcept;
        Route& operator=(Route&& other) noexcept;
        ~Route();

    private:
        friend class MessageRouter;
        Route(MessageRouter* router, unsigned long id) : router_(router), id_(id) {}
        MessageRouter* router_ = nullptr;
        unsigned long id_ = 0;
    };

    struct Hooks {
        // The line that says how many lines the burst limit left out.
        std::function<std::string(int leftOut)> leftOut;
        // Under the router's lock: as each route is taken (the library's handler installed), and
        // once the route in force is given back (the library's own handler back).
        std::function<void()> attach;
        std::function<void()> detach;
    };

    explicit MessageRouter(Hooks hooks) : hooks_(std::move(hooks)) {}
    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    [[nodiscard]] Route routeTo(Log log, BurstLimit::Limits limits);
    // To the route's log, unless none is held or the burst is spent (then it is counted);
    // `always` lets it through past the limit (a fatal message).
    void deliver(std::string line, bool always = false);
    // Runs `work(routed)` under the router's lock, `routed` saying whether a route is held: for a
    // change of the library's handler that must not cross a route's attach or detach.
    template <class Work> void whileLocked(Work work) {
        std::lock_guard lock(mutex_);
        work(currentId_ != 0);
    }

private:
    void release(unsigned long id);

    const Hooks hooks_;
    std::mutex mutex_;
    unsigned long lastId_ = 0;
    unsigned long currentId_ = 0;
    Log log_;
    BurstLimit limit_;
};

} // namespace ostrel
