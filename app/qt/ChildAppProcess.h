#pragma once

#include "app/AppSeams.h"
#include "platform/ChildProcess.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel {

// A process the app keeps (the terminal's launcher, Chrome): started once, from any thread, watched
// by a thread of its own that reports its exit status once it has ended. Its output is discarded.
class ChildAppProcess : public AppProcess {
public:
    ChildAppProcess(ProcessSpec spec, std::function<void(int status)> onExit);
    // One still running is ended: asked first when terminate() was called, then killed.
    ~ChildAppProcess() override;
    ChildAppProcess(const ChildAppProcess&) = delete;
    ChildAppProcess& operator=(const ChildAppProcess&) = delete;

    std::expected<void, std::string> launch() override;
    bool isRunning() override;
    void terminate() override;

private:
    void watch(const std::stop_token& stop);

    const ProcessSpec spec_;
    const std::function<void(int)> onExit_;
    std::mutex mutex_;
    std::optional<ChildProcess> child_;
    bool running_ = false;
    bool terminated_ = false;
    // Declared last: joined before the process it watches goes.
    std::jthread watcher_;
};

// Runs the process to its end from the calling thread (any thread) and gives its exit status, or
// why it could not be started. Its output is discarded.
std::expected<int, std::string> runToEnd(const ProcessSpec& spec);

} // namespace ostrel
