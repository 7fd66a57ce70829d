#include "platform/SerialQueue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <future>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace ostrel {

namespace asio = boost::asio;

struct SerialQueue::State {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    std::thread thread;
};

struct SerialQueue::RepeatingTimer::Ticker {
    Ticker(asio::io_context& context, std::chrono::nanoseconds interval, Work work)
        : timer(context), interval(interval), work(std::move(work)) {}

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
    asio::post(state_->context, std::move(work));
}

void SerialQueue::syncVoid(const Work& work) {
    if (isCurrent()) {
        throw std::logic_error("SerialQueue \"" + label_ +
                               "\": sync called from its own thread would wait for itself");
    }
    std::promise<void> done;
    asio::post(state_->context, [&work, &done] {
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
    auto timer = std::make_shared<asio::steady_timer>(state_->context, delay);
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
        if (!error) {
            work();
        }
    });
}

SerialQueue::RepeatingTimer SerialQueue::repeat(std::chrono::nanoseconds interval, Work work) {
    auto ticker =
        std::make_shared<RepeatingTimer::Ticker>(state_->context, interval, std::move(work));
    ticker->timer.expires_at(asio::steady_timer::clock_type::now());
    // The timer object is only ever touched on the queue, so arming and cancelling never race.
    asio::post(state_->context, [ticker] { RepeatingTimer::Ticker::arm(ticker); });
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<RepeatingTimer::Ticker> weakTicker = ticker;
    return RepeatingTimer(ticker->cancelled, [weakState, weakTicker] {
        if (auto state = weakState.lock()) {
            asio::post(state->context, [weakTicker] {
                if (auto ticker = weakTicker.lock()) {
                    ticker->timer.cancel();
                }
            });
        }
    });
}

bool SerialQueue::isCurrent() const {
    return state_->context.get_executor().running_in_this_thread();
}

GrantedPriority SerialQueue::raisePriority(ThreadPriorityLevel level) {
    if (isCurrent()) {
        return raiseThreadPriority(level);
    }
    return sync([level] { return raiseThreadPriority(level); });
}

boost::asio::io_context& SerialQueue::context() {
    return state_->context;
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
