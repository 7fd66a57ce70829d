#pragma once

#include "platform/ChildProcess.h"
#include "tests/support/WaitUntil.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// A private JACK server for a test: jackd on its dummy backend, which has no sound card behind it
// but the physical ports system:playback_1 and _2 (and system:capture_1 and _2) and runs its
// periods by the clock. It runs under a server name of its own, beside any server of the user's,
// without real-time scheduling, and is ended when this goes; kill() ends it at once, as a crash
// would, and start() brings it back under the same name. Clients reach it through
// JACK_DEFAULT_SERVER=name().
class JackServer {
public:
    JackServer(const std::string& folder, int rate, int period)
        : folder_(folder), name_(uniqueName()), rate_(rate), period_(period) {
        start();
    }

    ~JackServer() {
        if (child_) {
            child_->signal(SIGTERM);
            if (!child_->wait(std::chrono::seconds(5))) {
                kill();
            }
        }
    }

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty when running; else why not, for the skip message.
    const std::string& whyNot() const { return whyNot_; }
    const std::string& name() const { return name_; }

    // What a client of this server needs in its environment.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"JACK_DEFAULT_SERVER", name_}};
    }

    // SIGKILL, and reaped.
    void kill() {
        if (child_) {
            child_->signal(SIGKILL);
            child_->wait(std::chrono::seconds(5));
            child_.reset();
        }
    }

    // Starts the server, or after kill() starts it again; whyNot() says whether it came up.
    void start() {
        const std::string log = folder_ + "/jackd-" + name_ + ".log";
        ChildProcess::Options options;
        options.argv = {"jackd",  "--no-realtime",
                        "--name", name_,
                        "-d",     "dummy",
                        "-r",     std::to_string(rate_),
                        "-p",     std::to_string(period_)};
        options.stdoutPath = log;
        options.stderrPath = log;
        auto child = ChildProcess::spawn(options);
        if (!child) {
            whyNot_ = "jackd cannot be started: " + child.error();
            return;
        }
        child_ = std::move(*child);
        // jack_lsp never starts a server of its own: it fails until this one answers.
        const bool answering = waitUntil([&] { return !exited() && answers(); },
                                         std::chrono::seconds(10), std::chrono::milliseconds(50));
        whyNot_ = answering ? "" : "jackd did not come up (see " + log + ")";
    }

private:
    // JACK keeps its servers in one table per user: each test's gets a name no other has.
    static std::string uniqueName() {
        static std::atomic<int> made{0};
        return "ostrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    }

    bool answers() const {
        ChildProcess::Options options;
        options.argv = {"jack_lsp", "--server", name_};
        options.stdoutPath = "/dev/null";
        options.stderrPath = "/dev/null";
        auto child = ChildProcess::spawn(options);
        return child && child->wait(std::chrono::seconds(10)) == 0;
    }

    bool exited() { return child_ && child_->wait(std::chrono::milliseconds(0)).has_value(); }

    std::string folder_;
    std::string name_;
    int rate_;
    int period_;
    std::string whyNot_;
    std::optional<ChildProcess> child_;
};

} // namespace ostrel::testing
