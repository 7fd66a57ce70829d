#include "platform/SerialQueue.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace ostrel {

namespace asio = boost::asio;

namespace {

// The event loop's executor, but work it may run at once (blocking.possibly, the default) runs on
// the calling thread whichever thread that is, where the io_context's own executor does so only
// on a thread inside the loop. The queue's strand sits on top of it: the strand hands its next
// item to this executor only when it is idle, so an idle queue runs work handed over from outside
// on the spot, and work that must not run at once (blocking.never) still goes through the loop.
class CallerRunsExecutor {
public:
    explicit CallerRunsExecutor(asio::io_context& context, bool never = false) noexcept
        : context_(&context), never_(never) {}

    asio::io_context& query(asio::execution::context_t) const noexcept { return *context_; }
    asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
        return never_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                      : asio::execution::blocking_t(asio::execution::blocking.possibly);
    }
    CallerRunsExecutor require(asio::execution::blocking_t::never_t) const noexcept {
        return CallerRunsExecutor(*context_, true);
    }
    CallerRunsExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
        return CallerRunsExecutor(*context_, false);
    }

    template <class Function> void execute(Function&& function) const {
        if (never_) {
            asio::require(context_->get_executor(), asio::execution::blocking.never)
                .execute(std::forward<Function>(function));
        } else {
            std::decay_t<Function> local(std::forward<Function>(function));
            std::move(local)();
        }
    }

    bool operator==(const CallerRunsExecutor&) const noexcept = default;

private:
    asio::io_context* context_;
    bool never_;
};

} // namespace

struct SerialQueue::State {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    // All of the queue's work, its timers and the I/O on executor() run through the strand, which
    // keeps them one at a time on whatever thread runs them.
    asio::strand<CallerRunsExecutor> strand{CallerRunsExecutor(context)};
    std::thread thread;
};

struct SerialQueue::RepeatingTimer::Ticker {
    Ticker(const asio::strand<CallerRunsExecutor>& strand, std::chrono::nanoseconds interval,
           Work work)
        : timer(strand), interval(interval), work(std::move(work)) {}

    asio::steady_timer timer;
    std::chrono::nanoseconds interval;
    Work work;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    // Each run is due one interval after the previous one was due, so the period does not drift
    // by the time the work takes; after a stall it resumes from now rather than catching up.
    static void arm(const std::shared_ptr<Ticker>& ticker) {
        auto now = asio::steady_timer::clock_type::now();
        auto due = ticker->timer.expiry() + ticker->interval;
        ticker->timer.expires_at(due < now ? now : due);
        ticker->timer.async_wait([ticker](const boost::system::error_code& error) {
            if (error || ticker->cancelled->load()) {
                return;
            }
            ticker->work();
            if (!ticker->cancelled->load()) {
                arm(ticker);
            }
        });
    }
};

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    // Thread names are limited to 15 characters; labels share their start ("ostrel."), so the
    // end is what tells the threads apart in a debugger.
    std::string threadName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    // The thread keeps the state alive, so a queue destroyed from its own work can let the
    // thread finish that work and end on its own.
    state_->thread = std::thread([state = state_, threadName] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        state->context.run();
    });
}

SerialQueue::~SerialQueue() {
    state_->keepRunning.reset();
    state_->context.stop();
    if (isCurrent()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void SerialQueue::async(Work work) {
    asio::post(state_->strand, std::move(work));
}

void SerialQueue::runOrQueue(Work work) {
    if (isCurrent()) {
        async(std::move(work));
        return;
    }
    // Held while the work may run here: should it let go of the queue's last owner, the event
    // loop must outlive the strand's bookkeeping that follows the work on this thread.
    const std::shared_ptr<State> state = state_;
    asio::dispatch(state->strand, [work = std::move(work)]() noexcept { work(); });
}

void SerialQueue::syncVoid(const Work& work) {
    if (isCurrent()) {
        throw std::logic_error("SerialQueue \"" + label_ +
                               "\": sync called from its own thread would wait for itself");
    }
    std::promise<void> done;
    asio::post(state_->strand, [&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void SerialQueue::after(std::chrono::nanoseconds delay, Work work) {
    auto timer = std::make_shared<asio::steady_timer>(state_->strand, delay);
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
        if (!error) {
            work();
        }
    });
}

SerialQueue::RepeatingTimer SerialQueue::repeat(std::chrono::nanoseconds interval, Work work) {
    auto ticker =
        std::make_shared<RepeatingTimer::Ticker>(state_->strand, interval, std::move(work));
    ticker->timer.expires_at(asio::steady_timer::clock_type::now());
    // The timer object is only ever touched on the queue, so arming and cancelling never race.
    asio::post(state_->strand, [ticker] { RepeatingTimer::Ticker::arm(ticker); });
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<RepeatingTimer::Ticker> weakTicker = ticker;
    return RepeatingTimer(ticker->cancelled, [weakState, weakTicker] {
        if (auto state = weakState.lock()) {
            asio::post(state->strand, [weakTicker] {
                if (auto ticker = weakTicker.lock()) {
                    ticker->timer.cancel();
                }
            });
        }
    });
}

bool SerialQueue::isCurrent() const {
    // The second: completions of I/O on context(), which run on the queue's thread outside the
    // strand.
    return state_->strand.running_in_this_thread() ||
           state_->context.get_executor().running_in_this_thread();
}

GrantedPriority SerialQueue::raisePriority(ThreadPriorityLevel level) {
    // Work handed over with runOrQueue() is current without running on the queue's thread.
    if (state_->context.get_executor().running_in_this_thread()) {
        return raiseThreadPriority(level);
    }
    return sync([level] { return raiseThreadPriority(level); });
}

boost::asio::io_context& SerialQueue::context() {
    return state_->context;
}

boost::asio::any_io_executor SerialQueue::executor() {
    return state_->strand;
}

SerialQueue::RepeatingTimer&
SerialQueue::RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        cancelled_ = std::move(other.cancelled_);
        stop_ = std::move(other.stop_);
    }
    return *this;
}

void SerialQueue::RepeatingTimer::cancel() {
    if (cancelled_ && !cancelled_->exchange(true) && stop_) {
        stop_();
    }
}

} // namespace ostrel
