#pragma once

#include "tests/support/SoundServer.h"
#include "tests/support/WaitUntil.h"

#include <fstream>
#include <string>

namespace ostrel::testing {

// A private PulseAudio server, listening on a socket in the test's folder, its null sink at
// `sinkRate`. It needs no session bus.
class PulseServer : public SoundServer {
public:
    PulseServer(const std::string& folder, int sinkRate) : server_("unix:" + folder + "/pulse-native") {
        folder_ = folder;
        const std::string socket = folder + "/pulse-native";
        std::ofstream(folder + "/pulse.pa")
            << "load-module module-null-sink sink_name=" << sink << " rate=" << sinkRate
            << " channels=2\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket
            << "\nset-default-sink " << sink << "\n";
        environment_ = {{"PULSE_SERVER", server_},
                        {"PULSE_RUNTIME_PATH", folder + "/pulse-runtime"},
                        {"HOME", folder}};
        if (!launch({"pulseaudio", "-n", "-F", folder + "/pulse.pa", "--daemonize=no",
                     "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"},
                    folder + "/pulseaudio.log")) {
            return;
        }
        if (!waitUntil([&] { return !anyExited() && ask({"pactl", "info"}); })) {
            whyNot_ = "pulseaudio did not come up (see " + folder + "/pulseaudio.log)";
        }
    }

    std::string kind() const override { return "PulseAudio"; }
    // The server's address, as PULSE_SERVER gives it.
    const std::string& server() const { return server_; }

private:
    std::string server_;
};

} // namespace ostrel::testing
