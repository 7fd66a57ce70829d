#pragma once

#include "EmulatorClients.h"

#include "platform/ChildProcess.h"
#include "sim/emulator/EmulatorServer.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/WaitUntil.h"

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ostrel::testing {

// ostrel-emulator as a user runs it, with the repository's own panel, its state file and its
// output in the test's folder, on the ports it is given (0: any free one; the ports it took are
// read back from the line it prints when it listens). A launcher, if given, runs it (as
// "prlimit --nofile=48:48" does).
class EmulatorProcess {
public:
    // `testCommands`: the control port also answers status and garble.
    EmulatorProcess(const std::string& folder, EmulatorServer::Ports ports,
                    std::vector<std::string> extra = {}, std::vector<std::string> launcher = {},
                    bool testCommands = true) {
        static int started = 0;
        output_ = folder + "/emulator-" + std::to_string(++started) + ".out";
        ChildProcess::Options options;
        options.argv = {OSTREL_EMULATOR_PROGRAM,
                        "--root",
                        OSTREL_SOURCE_DIR,
                        "--state",
                        folder + "/state.json",
                        "--http-port",
                        std::to_string(ports.http),
                        "--control-port",
                        std::to_string(ports.control),
                        "--audio-port",
                        std::to_string(ports.audio)};
        if (testCommands) {
            options.argv.push_back("--test-commands");
        }
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.argv.insert(options.argv.begin(), launcher.begin(), launcher.end());
        options.stdoutPath = output_;
        options.stderrPath = output_;
        auto child = ChildProcess::spawn(options);
        if (child) {
            child_ = std::move(*child);
        } else {
            spawnError_ = "cannot start " + options.argv.front() + ": " + child.error() + "\n";
        }
    }

    // Waits for the line that says where it listens; false when it ended or never said.
    bool listening() {
        static const std::regex line(
            "emulator: page http://127\\.0\\.0\\.1:(\\d+)/touch, bridge "
            "\\S+, audio ws://127\\.0\\.0\\.1:(\\d+), control port (\\d+)");
        std::smatch match;
        std::string text; // the match points into it
        const bool said = waitUntil([&] {
            text = output();
            return std::regex_search(text, match, line) || wait(std::chrono::milliseconds(0));
        });
        if (!said || match.empty() || exitStatus_) {
            return false;
        }
        ports_ = {static_cast<std::uint16_t>(std::stoi(match[1])),
                  static_cast<std::uint16_t>(std::stoi(match[3])),
                  static_cast<std::uint16_t>(std::stoi(match[2]))};
        return true;
    }

    const EmulatorServer::Ports& ports() const { return ports_; }
    std::string bridgeURL() const {
        return "ws://127.0.0.1:" + std::to_string(ports_.http) + "/bridge";
    }
    // What it printed; a failure to start it, when it could not be started.
    std::string output() const { return spawnError_ + fileContents(output_); }
    // The control port's answer to "stop".
    std::string stop() const { return control(ports_.control, "stop\n"); }
    // The exit status, once it has ended.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        if (!exitStatus_ && child_) {
            exitStatus_ = child_->wait(timeout);
        }
        return exitStatus_;
    }
    bool signal(int number) const { return child_ && child_->signal(number); }
    // -1 when it could not be started.
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    std::optional<ChildProcess> child_;
    std::optional<int> exitStatus_;
    std::string output_;
    std::string spawnError_;
    EmulatorServer::Ports ports_{0, 0, 0};
};

} // namespace ostrel::testing
