// ostrel-emulator: a stand-in for the emulated MPC Sample, so the bridge, the app and native audio
// run end to end on any machine. It serves the panel page and the bridge socket on 8765, the
// audio stream on 5557 and the lab's control port on 5554, all on 127.0.0.1, until Ctrl-C,
// SIGTERM or the control port's "stop"; each of them saves the panel first.

#include "config/ConfigLoading.h"
#include "config/ControlsTableFile.h"
#include "config/EmulatorAddress.h"
#include "config/RepoPaths.h"
#include "platform/CommandLine.h"
#include "platform/DescriptorLimit.h"
#include "platform/PrintLine.h"
#include "platform/StopSignals.h"
#include "platform/UserPaths.h"
#include "sim/emulator/Emulator.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

namespace po = boost::program_options;

namespace {

constexpr const char* pageFolder = "sim/emulator/page";

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& text) {
    std::cerr << "ostrel-emulator: " << text << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Declared first, so it exists before the server and the waiter thread that calls wake() on
    // it, and is destroyed after the other locals of main.
    ostrel::StopSignals signals;

    ostrel::EmulatorServer::Ports ports;
    const std::string host = ostrel::emulator::host;
    po::options_description described(
        "Usage: ostrel-emulator [--root DIR] [--tone HZ] [--state FILE] [ports]\n"
        "A stand-in for the emulated MPC Sample on " +
        host + ": the panel page at " + ostrel::emulator::pageURL() +
        ", the bridge socket, audio on " + std::to_string(ostrel::emulator::audioPort) +
        ", the control port " + std::to_string(ostrel::emulator::controlPort) + ".\n\nOptions");
    // The port options write straight into `ports`, and its initial values serve as their
    // defaults, so the ports are never looked up in `values` afterwards.
    described.add_options()("root", po::value<std::string>(),
                            "the repository root (else $OSTREL_ROOT or a search)")(
        "tone", po::value<double>(),
        "add a steady sine of this many Hz to the audio (0 < HZ < 22050)")(
        "state", po::value<std::string>(),
        "the panel's state file (default: out/emulator-state.json in the emulator folder; "
        "installed, ostrel/emulator-state.json in the user's state folder)")(
        "http-port", po::value<std::uint16_t>(&ports.http)->default_value(ports.http),
        "page and bridge socket")(
        "control-port", po::value<std::uint16_t>(&ports.control)->default_value(ports.control),
        "the lab's control port")(
        "audio-port", po::value<std::uint16_t>(&ports.audio)->default_value(ports.audio),
        "the audio stream")(
        "test-commands",
        "also answer the control port's status, garble, audio-stall MS and audio-cut commands, "
        "which the tests use");
    po::variables_map values;
    // A returned status means the program ends here with it; no status means carry on.
    if (auto exitStatus =
            ostrel::parseCommandLine(argc, argv, "ostrel-emulator", described, values)) {
        return *exitStatus;
    }
    std::optional<double> tone;
    if (values.count("tone") != 0) {
        tone = values["tone"].as<double>();
        // The isfinite test is needed for NaN, which compares false against both bounds and would
        // otherwise pass. Both ends are excluded, so 0 and the Nyquist frequency itself are
        // refused.
        if (!std::isfinite(*tone) || *tone <= 0 || *tone >= ostrel::AudioMix::nyquistHz) {
            return ostrel::reportUsageError("ostrel-emulator",
                                            "--tone must be above 0 and below 22050 Hz");
        }
    }

    auto paths = ostrel::RepoPaths::resolve(ostrel::optionalValue(values, "root"));
    // Two cases end here: resolving failed and brings its own description, or it succeeded without
    // finding a root, where the advice is to give --root.
    if (!paths || !paths->root) {
        return fail("no repository found: " +
                    (paths ? std::string("give --root") : paths.error().description()));
    }
    const std::string root = *paths->root;
    auto json = ostrel::readObjectFile(paths->controls);
    if (!json) {
        return fail(json.error().description());
    }
    auto table = ostrel::controlsTableFromJSON(*json);
    if (!table) {
        // The table is built from the parsed JSON alone, so its errors get the file's path added
        // here.
        return fail(paths->controls + ": " + table.error().description());
    }
    // The installed data folder is not the user's to write: the state goes to the user's own.
    const std::string stateFolder = paths->installed
                                        ? ostrel::userStateDirectory() + "/ostrel"
                                        : root + "/" + ostrel::emulator::folder + "/out";
    // --state replaces the whole path, file name included, not just the folder.
    const std::string statePath =
        ostrel::optionalValue(values, "state").value_or(stateFolder + "/emulator-state.json");

    // Declared before the server and so destroyed after it, since the server holds handlers
    // obtained from this object.
    ostrel::Emulator emulator(*table, statePath, tone, ostrel::printLine);
    // The descriptor limit is raised first and the result sets how many connections each port may
    // hold, as every open socket uses up a descriptor.
    const auto connectionsPerPort =
        ostrel::EmulatorServer::connectionsPerPortWithin(ostrel::raiseDescriptorLimit());
    auto handlers = emulator.handlers();
    // What is held, broken frames and audio faults on demand are for the tests alone.
    if (values.count("test-commands") == 0) {
        // This has to happen before the handlers are moved into the server below; later changes to
        // this local would not reach it.
        handlers.status = nullptr;
        handlers.garble = nullptr;
        handlers.stallAudio = nullptr;
        handlers.cutAudio = nullptr;
    }
    auto server = ostrel::EmulatorServer::start(ports, root + "/" + pageFolder, std::move(handlers),
                                                connectionsPerPort);
    if (!server) {
        return fail(server.error());
    }
    // The emulator gets the server before serving begins, so that what the first connections cause
    // already has somewhere to go.
    emulator.attach(**server);
    (*server)->serve();
    // Printed from the bound ports, not the requested ones: a request for port 0 lets the system
    // choose, and only the bound number is then of use.
    const auto bound = (*server)->boundPorts();
    ostrel::printLine("emulator: page http://" + host + ":" + std::to_string(bound.http) +
                      "/touch, bridge ws://" + host + ":" + std::to_string(bound.http) +
                      "/bridge, audio ws://" + host + ":" + std::to_string(bound.audio) +
                      ", control port " + std::to_string(bound.control));

    // The run can end in two ways, and main waits in one place for both. A signal ends
    // signals.wait() directly. When the server ends by itself, as after the control port's "stop",
    // wait() returns in this thread and wake() releases main.
    std::thread waiter([&] {
        (*server)->wait();
        signals.wake();
    });
    // stop() must come before join(): after a signal the server is still running, and the waiter
    // thread stays in wait() until the server ends, so joining first would hang.
    signals.wait();
    (*server)->stop();
    waiter.join();
    // Reached once the server has stopped. A stop that already saved the panel is not followed by
    // a second save; otherwise, as after a signal, it is saved here. A failed save gives exit
    // status 1 and skips the closing line.
    if (!emulator.savedByStop() && !emulator.save()) {
        return 1;
    }
    ostrel::printLine("emulator: stopped");
    return 0;
}
