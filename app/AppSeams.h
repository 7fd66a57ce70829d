#pragma once

#include "app/DirectTouchReceiver.h"
#include "app/Geometry.h"
#include "app/TouchSurface.h"
#include "runtime/BridgeError.h"
#include "runtime/BridgeOptions.h"
#include "runtime/BridgeRunner.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A queue the app posts work to: the main thread's event loop, or the background queue for
// blocking work. Posting is safe from any thread.
class TaskQueue {
public:
    using Work = std::function<void()>;
    virtual ~TaskQueue() = default;
    virtual void post(Work work) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Work work) = 0;
};

// What a child process runs: argv[0] is the program, looked up on PATH when it has no slash.
// Its output and errors are discarded.
struct ProcessSpec {
    std::vector<std::string> argv;
    std::optional<std::string> workingDirectory;

    bool operator==(const ProcessSpec&) const = default;
};

// A child process the app keeps and may end early. Safe to use from any thread.
class AppProcess {
public:
    virtual ~AppProcess() = default;
    // The error is the system's text for why the program could not be started.
    virtual std::expected<void, std::string> launch() = 0;
    virtual bool isRunning() = 0;
    virtual void terminate() = 0;
};

// The bridge runner as the app drives it: start and stop from the main thread.
class AppBridge {
public:
    virtual ~AppBridge() = default;
    virtual std::expected<void, BridgeError> start() = 0;
    virtual void stop() = 0;
};

// What native audio is doing, for the main window's sound line.
struct AppSoundStatus {
    bool playing = false;
    // The output went away and is being opened again.
    bool outputLost = false;
    bool streamConnected = false;
    // The target in force and the user's own, which it exceeds when the machine needed more.
    std::int64_t targetFrames = 0;
    std::int64_t targetMilliseconds = 0;
    std::int64_t userTargetFrames = 0;
    std::string output;

    bool operator==(const AppSoundStatus&) const = default;
};

// Native audio as the app drives it; stop() returns once it has stopped.
class AppNativeAudio {
public:
    virtual ~AppNativeAudio() = default;
    // The error is the text a user is shown.
    virtual std::expected<void, std::string> start() = 0;
    virtual void stop() = 0;
    virtual AppSoundStatus status() = 0;
};

// Everything of the platform the App reaches. Callbacks handed out (`done`, `onExit`, `log`,
// `onStateChange`) may be called from any thread; the App only posts from them.
struct AppSeams {
    using Line = std::function<void(const std::string&)>;

    std::shared_ptr<TaskQueue> main;
    std::shared_ptr<TaskQueue> background;
    std::function<std::chrono::steady_clock::time_point()> now;

    // Blocking, from the background queue: whether something accepts TCP connections on
    // 127.0.0.1 at the port within 1 s; the error when the probe cannot be made at all.
    std::function<std::expected<bool, std::string>(std::uint16_t port)> portOpen;
    // An HTTP GET with the time-out; `done` gets the response's status code, or nothing when no
    // response came.
    std::function<void(const std::string& url, std::chrono::milliseconds timeout,
                       std::function<void(std::optional<int> status)> done)>
        httpGet;
    // A process not yet launched; `onExit` gets its exit status once it has ended.
    std::function<std::shared_ptr<AppProcess>(const ProcessSpec&,
                                              std::function<void(int status)> onExit)>
        makeProcess;
    // Blocking, from the background queue: runs the process to its end and gives its exit
    // status, or why it could not be started.
    std::function<std::expected<int, std::string>(const ProcessSpec&)> runProcess;

    Line setStatus;
    Line setScreenStatus;
    Line setSoundStatus;
    Line note;
    // Programs running now that may own the MPC Touch; empty when none.
    std::function<std::vector<std::string>()> ownerConflicts;
    // The system's displays in the global form, primary first.
    std::function<std::vector<Display>()> displays;
    // Whether "Use Chrome for the Touch screen" is ticked.
    std::function<bool()> useChrome;
    // Whether "Reload the Touch page when it fails" is ticked.
    std::function<bool()> reloadPage;

    std::function<std::shared_ptr<AppBridge>(
        const BridgeOptions&, Line log, std::function<void(BridgeRunner::State)> onStateChange)>
        makeBridge;
    std::function<std::shared_ptr<AppNativeAudio>(Line log)> makeNativeAudio;
    // The Touch window on the display, showing the start-up splash.
    std::function<std::unique_ptr<TouchWindow>(const Display&)> makeTouchWindow;
    // The Chrome program to run, absent when there is none.
    std::function<std::optional<std::string>()> findChrome;
    DirectTouchReceiver::OpenPort openDirectTouchPort;
    // The answer to a quit request: true lets the application end.
    std::function<void(bool allow)> replyToQuit;
};

} // namespace ostrel
