/*
 * Brings up a private PipeWire session step by step in its constructor, each daemon once what it
 * depends on is there, and then gives it a null sink as the default. The paths and the environment
 * come first, then the bus, PipeWire itself, the session manager and the PulseAudio service, and
 * last the commands sent through that service. The first step that fails ends the construction
 * with its reason in whyNot_ instead of throwing, so a caller has to look there before using the
 * server.
 */
#pragma once

#include "tests/support/SoundServer.h"
#include "tests/support/WaitUntil.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing {

// A private PipeWire server with its session manager (WirePlumber) and its PulseAudio service
// (pipewire-pulse), on a session bus of its own, everything under the test's folder; the graph
// runs at `sinkRate`, and the null sink is made through the PulseAudio service as a user's
// `pactl load-module` would. whyNot() says so where PipeWire is not installed or does not come
// up (a machine without it, a container that refuses it).
class PipeWireServer : public SoundServer {
public:
    PipeWireServer(const std::string& folder, int sinkRate) {
        folder_ = folder;
        namespace fs = std::filesystem;
        const std::string runtime = folder + "/pipewire-runtime";
        const std::string config = folder + "/pipewire-config";
        std::error_code ignored;
        fs::create_directories(runtime, ignored);
        // A runtime directory is meant to be open to its owner alone, whatever the umask made of
        // it.
        fs::permissions(runtime, fs::perms::owner_all, ignored);
        fs::create_directories(config + "/pipewire/pipewire.conf.d", ignored);
        // With a single allowed rate the graph cannot switch to suit a client: at 44100, a stream
        // of 48000 is resampled. The file is closed at the end of this statement, before PipeWire
        // starts and reads it.
        std::ofstream(config + "/pipewire/pipewire.conf.d/ostrel.conf")
            << "context.properties = {\n    default.clock.rate = " << sinkRate
            << "\n    default.clock.allowed-rates = [ " << sinkRate << " ]\n}\n";
        const std::string bus = "unix:path=" + runtime + "/bus";
        // These lead both sound protocols, the bus, the settings and the state into the test's
        // folder, so the user's own session is neither used nor changed.
        environment_ = {{"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
                        {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                        {"XDG_RUNTIME_DIR", runtime},
                        {"PIPEWIRE_RUNTIME_DIR", runtime},
                        {"XDG_CONFIG_HOME", config},
                        {"XDG_STATE_HOME", folder + "/pipewire-state"},
                        {"DBUS_SESSION_BUS_ADDRESS", bus},
                        {"HOME", folder}};
        // Looked for before anything is launched, so that a missing program is named in the skip
        // message and no daemon is started in vain.
        for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}) {
            if (!onPath(program)) {
                whyNot_ = std::string(program) + " is not installed";
                return;
            }
        }
        // A pattern for the messages to show, covering the separate logs that logOf() names.
        const std::string log = folder + "/pipewire-*.log";
        const auto logOf = [&](const std::string& program) {
            return folder + "/pipewire-" + program + ".log";
        };
        // The order matters: the bus and PipeWire must each have made their socket before the
        // programs that connect to it start. A daemon that exits also ends these waits, so that
        // the test does not sit out the full time for a socket that will not come; its exit is
        // then caught by the checks of anyExited() below.
        if (!launch({"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"},
                    logOf("dbus")) ||
            !waitUntil([&] { return anyExited() || fs::exists(runtime + "/bus"); }) ||
            !launch({"pipewire"}, logOf("pipewire")) ||
            !waitUntil([&] { return anyExited() || fs::exists(runtime + "/pipewire-0"); }) ||
            !launch({"wireplumber"}, logOf("wireplumber")) ||
            !launch({"pipewire-pulse"}, logOf("pulse"))) {
            // A reason already noted is kept, as it says more than this general one.
            if (whyNot_.empty()) {
                whyNot_ = "PipeWire did not come up (see " + log + ")";
            }
            return;
        }
        // The service must answer before it can load the sink, and the sink must exist before it
        // can be the default. The last anyExited() catches a daemon that died during these
        // commands.
        const bool up =
            waitUntil([&] {
                return !anyExited() && ask({"pactl", "info"});
            }) &&
            ask({"pactl", "load-module", "module-null-sink", "sink_name=" + std::string(sink),
                 "rate=" + std::to_string(sinkRate), "channels=2"}) &&
            ask({"pactl", "set-default-sink", sink}) && !anyExited();
        if (!up) {
            whyNot_ = "PipeWire did not come up (see " + log + ")";
        }
    }

    std::string kind() const override { return "PipeWire"; }

private:
    static bool onPath(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string rest = path ? path : "/usr/bin:/bin";
        for (std::size_t start = 0; start <= rest.size();) {
            // The last entry has no colon after it, and the minimum turns "not found" into the end
            // of the text. For "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; start then
            // becomes 14, past the size of 13, and the loop ends.
            const auto end = std::min(rest.find(':', start), rest.size());
            std::error_code ignored;
            if (std::filesystem::exists(rest.substr(start, end - start) + "/" + program, ignored)) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }
};

} // namespace ostrel::testing
