#pragma once

#include "app/AppSeams.h"
#include "platform/SerialQueue.h"

#include <QObject>

#include <string>

namespace ostrel {

// The main thread's event loop as a queue: work posted from any thread runs there, in posting
// order. Created on the main thread. Work still pending when the queue goes is dropped.
class MainThreadQueue : public TaskQueue {
public:
    MainThreadQueue();
    ~MainThreadQueue() override;
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    void post(Work work) override;
    void postAfter(std::chrono::milliseconds delay, Work work) override;

private:
    // Lives on the main thread; the event loop runs posted work in its name.
    QObject* context_;
};

// Blocking work off the main thread, one item at a time, on a SerialQueue of its own.
class BackgroundQueue : public TaskQueue {
public:
    explicit BackgroundQueue(std::string label) : queue_(std::move(label)) {}

    void post(Work work) override { queue_.async(std::move(work)); }
    void postAfter(std::chrono::milliseconds delay, Work work) override {
        queue_.after(delay, std::move(work));
    }

private:
    SerialQueue queue_;
};

} // namespace ostrel
