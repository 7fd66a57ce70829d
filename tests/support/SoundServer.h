#pragma once

#include "platform/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// A private sound server for a test or a benchmark, speaking PulseAudio's protocol, with one null
// sink "ostrel_null" (the default sink) whose monitor can be recorded. It runs as any user (root
// included) beside whatever server the desktop has, and is ended, with everything it started,
// when it goes. Clients reach it with environment() set.
class SoundServer {
public:
    static constexpr const char* sink = "ostrel_null";

    virtual ~SoundServer() { end(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // "PulseAudio" or "PipeWire", for the tables and the skip messages.
    virtual std::string kind() const = 0;
    // Empty when running; else why not, for the skip message.
    const std::string& whyNot() const { return whyNot_; }
    // What a client of this server needs in its environment.
    const std::vector<std::pair<std::string, std::string>>& environment() const {
        return environment_;
    }

    // The server's programs, for a measurement of what they cost.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> pids;
        for (const auto& child : children_) {
            pids.push_back(child.pid());
        }
        return pids;
    }

    // Runs a client program against the server; whether it exited 0.
    bool ask(std::vector<std::string> argv) const { return run(std::move(argv), "/dev/null"); }

    // What a client program against the server printed, when it exited 0 ("pactl list
    // sink-inputs"); from one thread at a time.
    std::optional<std::string> answer(std::vector<std::string> argv) const {
        const std::string path = answerPath();
        if (!run(std::move(argv), path)) {
            return std::nullopt;
        }
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // A signal to the server's programs: SIGKILL for a crash, SIGSTOP and SIGCONT for a stall.
    // False once they have all ended.
    bool signal(int number) {
        bool any = false;
        for (auto& child : children_) {
            any = child.signal(number) || any;
        }
        return any;
    }

protected:
    SoundServer() = default;

    // Starts one of the server's programs with the clients' environment and `extra` on top, its
    // output to `log`; false (and whyNot() saying so) when it cannot be started.
    bool launch(std::vector<std::string> argv, const std::string& log,
                std::vector<std::pair<std::string, std::string>> extra = {}) {
        ChildProcess::Options options;
        const std::string program = argv.front();
        options.argv = std::move(argv);
        options.environment = environment_;
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        options.stdoutPath = log;
        options.stderrPath = log;
        auto child = ChildProcess::spawn(options);
        if (!child) {
            whyNot_ = program + " cannot be started: " + child.error();
            return false;
        }
        children_.push_back(std::move(*child));
        return true;
    }
    // Whether any program started has ended.
    bool anyExited() {
        for (auto& child : children_) {
            if (child.wait(std::chrono::milliseconds(0))) {
                return true;
            }
        }
        return false;
    }
    // Ends the programs, the last started first.
    void end() {
        for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
            child->signal(SIGTERM);
            if (!child->wait(std::chrono::seconds(5))) {
                child->signal(SIGKILL);
                child->wait(std::chrono::seconds(5));
            }
        }
        children_.clear();
    }

    std::string whyNot_;
    std::vector<std::pair<std::string, std::string>> environment_;
    // A folder of the server's own, where answer() keeps what a client printed.
    std::string folder_;

private:
    bool run(std::vector<std::string> argv, const std::string& outputPath) const {
        ChildProcess::Options options;
        options.argv = std::move(argv);
        options.environment = environment_;
        options.stdoutPath = outputPath;
        options.stderrPath = "/dev/null";
        auto child = ChildProcess::spawn(options);
        return child && child->wait(std::chrono::seconds(10)) == 0;
    }
    std::string answerPath() const { return folder_ + "/answer.txt"; }

    std::vector<ChildProcess> children_;
};

} // namespace ostrel::testing
