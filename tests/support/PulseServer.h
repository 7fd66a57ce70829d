#pragma once

#include "platform/ChildProcess.h"
#include "tests/support/WaitUntil.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace ostrel::testing {

// A private PulseAudio server for a test, with one null sink "ostrel_null" whose monitor can be
// recorded, listening on a socket in the test's folder. It runs as any user (root included) with
// no session bus and is ended, with everything it started, when this goes. Clients reach it
// through PULSE_SERVER=server().
class PulseServer {
public:
    static constexpr const char* sink = "ostrel_null";

    PulseServer(const std::string& folder, int sinkRate) : folder_(folder) {
        const std::string socket = folder + "/pulse-native";
        std::ofstream(folder + "/pulse.pa")
            << "load-module module-null-sink sink_name=" << sink << " rate=" << sinkRate
            << " channels=2\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket
            << "\nset-default-sink " << sink << "\n";
        server_ = "unix:" + socket;
        ChildProcess::Options options;
        options.argv = {"pulseaudio",
                        "-n",
                        "-F",
                        folder + "/pulse.pa",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--use-pid-file=no",
                        "--log-target=stderr"};
        options.environment = environment();
        options.stdoutPath = folder + "/pulseaudio.log";
        options.stderrPath = folder + "/pulseaudio.log";
        auto child = ChildProcess::spawn(options);
        if (!child) {
            whyNot_ = "pulseaudio cannot be started: " + child.error();
            return;
        }
        child_ = std::move(*child);
        const bool answering = waitUntil([&] { return !exited() && ask({"pactl", "info"}); });
        if (!answering) {
            whyNot_ = "pulseaudio did not come up (see " + folder + "/pulseaudio.log)";
        }
    }

    ~PulseServer() {
        if (child_) {
            child_->signal(SIGTERM);
            if (!child_->wait(std::chrono::seconds(5))) {
                child_->signal(SIGKILL);
                child_->wait(std::chrono::seconds(5));
            }
        }
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty when running; else why not, for the skip message.
    const std::string& whyNot() const { return whyNot_; }
    const std::string& server() const { return server_; }

    // What a client of this server needs in its environment.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"PULSE_SERVER", server_},
                {"PULSE_RUNTIME_PATH", folder_ + "/pulse-runtime"},
                {"HOME", folder_}};
    }

    // Runs a client program against the server; whether it exited 0.
    bool ask(std::vector<std::string> argv) const { return run(std::move(argv), "/dev/null"); }

    // What a client program against the server printed, when it exited 0 ("pactl list
    // sink-inputs"); from one thread at a time.
    std::optional<std::string> answer(std::vector<std::string> argv) const {
        const std::string path = folder_ + "/answer.txt";
        if (!run(std::move(argv), path)) {
            return std::nullopt;
        }
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // A signal to the server: SIGKILL for a crash, SIGSTOP and SIGCONT for a stall. False once
    // it has ended.
    bool signal(int number) const { return child_ && child_->signal(number); }

private:
    bool run(std::vector<std::string> argv, const std::string& outputPath) const {
        ChildProcess::Options options;
        options.argv = std::move(argv);
        options.environment = environment();
        options.stdoutPath = outputPath;
        options.stderrPath = "/dev/null";
        auto child = ChildProcess::spawn(options);
        return child && child->wait(std::chrono::seconds(10)) == 0;
    }

    bool exited() { return child_ && child_->wait(std::chrono::milliseconds(0)).has_value(); }

    std::string folder_;
    std::string server_;
    std::string whyNot_;
    std::optional<ChildProcess> child_;
};

} // namespace ostrel::testing
