#pragma once

#include "platform/ThreadPriority.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
class any_io_executor;
class io_context;
} // namespace boost::asio

namespace ostrel {

// A serial work queue: one thread runs the submitted work one item at a time, in submission
// order. Everything that must not race (a port's pacing state, a socket, the bridge core) is
// confined to one queue instead of being locked.
//
// Shutdown: destroying the queue lets the work that is running finish, drops every pending item
// and armed timer unrun, and joins the thread. When the last owner lets go from inside the
// queue's own work (a timer that kept its object alive), the thread is left to end by itself once
// that work returns.
//
// Work handed over with runOrQueue() may run on the thread that hands it over, as the queue's next
// item: serial with all other work of the queue all the same, and "current" to isCurrent() and
// sync() while it runs.
//
// Work that throws out of async(), runOrQueue() or a timer ends the program: there is no caller to
// hand the error to. sync() hands it back to its caller.
class SerialQueue {
public:
    using Work = std::function<void()>;

    class RepeatingTimer;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Returns at once; the work runs later on the queue.
    void async(Work work);

    // For a thread outside the queue with work that should not wait: while the queue is idle
    // (nothing running, nothing waiting) the work runs at once on the calling thread, sparing the
    // wake-up of the queue's own thread, which can take longer than the work itself on a busy
    // machine; otherwise, and from the queue's own work, it is queued as by async(). Never waits
    // for the queue.
    void runOrQueue(Work work);

    // Runs the work on the queue and waits for it, including for whatever runs before it.
    // Called from the queue's own thread it would wait for itself forever, so it throws
    // std::logic_error instead.
    template <class F> std::invoke_result_t<F&> sync(F&& work);

    // Runs the work once on the queue, no earlier than the delay from now.
    void after(std::chrono::nanoseconds delay, Work work);

    // Runs the work on the queue every interval, the first time one interval from now, until the
    // returned timer is cancelled or destroyed.
    [[nodiscard]] RepeatingTimer repeat(std::chrono::nanoseconds interval, Work work);

    // True when called from work running on this queue.
    bool isCurrent() const;

    // Raises the priority of the queue's thread (see raiseThreadPriority) once the work before
    // it has run, and says what was granted. Callable from any thread, the queue's own included.
    GrantedPriority raisePriority(ThreadPriorityLevel level);

    // The queue's event loop, for asynchronous I/O (sockets, timers) whose completions must run
    // serialised with the queue's other work. Valid for the queue's lifetime. Its completions
    // run on the queue's thread outside the queue's order, so they stay serial with the queue's
    // work only while nobody hands work over with runOrQueue(); I/O on a queue that takes such
    // work uses executor().
    boost::asio::io_context& context();

    // The queue as an executor for asynchronous I/O: completions run as work of the queue, in
    // order with everything else on it, on whichever thread the queue's work runs.
    boost::asio::any_io_executor executor();

private:
    struct State;

    void syncVoid(const Work& work);

    std::string label_;
    std::shared_ptr<State> state_;
};

// Handle of a repeating timer. After cancel() returns no further run starts; a run already in
// progress on another thread finishes.
class SerialQueue::RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(RepeatingTimer&&) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
    ~RepeatingTimer() { cancel(); }

    void cancel();
    bool isActive() const { return cancelled_ && !cancelled_->load(); }

private:
    friend class SerialQueue;
    struct Ticker;

    RepeatingTimer(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> stop)
        : cancelled_(std::move(cancelled)), stop_(std::move(stop)) {}

    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::function<void()> stop_;
};

template <class F> std::invoke_result_t<F&> SerialQueue::sync(F&& work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        syncVoid([&work] { work(); });
    } else {
        std::optional<Result> result;
        syncVoid([&work, &result] { result.emplace(work()); });
        return std::move(*result);
    }
}

} // namespace ostrel
