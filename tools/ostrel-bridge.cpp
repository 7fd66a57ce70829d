// ostrel-bridge: the bridge without the desktop app, for a machine without a display. It runs
// until Ctrl-C or SIGTERM, then releases held buttons, turns the Touch's lights off and waits for
// that output to leave before it exits.

#include "runtime/BridgeRunner.h"
#include "tools/CommandLine.h"
#include "tools/StopSignals.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <cstdio>
#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv) {
    ostrel::StopSignals signals;

    ostrel::BridgeOptions options;
    po::options_description described("Usage: ostrel-bridge [options]\n"
                                      "Bridges an MPC Touch to the emulated MPC Sample until "
                                      "Ctrl-C.\n\nOptions");
    described.add_options()("help,h", "print this help and exit")(
        "url", po::value<std::string>(),
        "the emulator's bridge socket (ws://127.0.0.1:8765/bridge)")(
        "root", po::value<std::string>(), "the repository root (else $OSTREL_ROOT or a search)")(
        "profile", po::value<std::string>(),
        "the Touch profile file")("mapping", po::value<std::string>(), "the mapping file")(
        "controls", po::value<std::string>(), "the emulator's panel table")(
        "verbose,v", "log every Touch packet and emulator message, and latency every 30 s")(
        "no-lights", "leave the Touch's LEDs and pads alone (no output port is opened)");
    po::variables_map values;
    if (auto exitStatus =
            ostrel::parseCommandLine(argc, argv, "ostrel-bridge", described, values)) {
        return *exitStatus;
    }
    if (auto url = ostrel::optionalValue(values, "url")) {
        options.serverURL = *url;
    }
    options.rootPath = ostrel::optionalValue(values, "root");
    options.profilePath = ostrel::optionalValue(values, "profile");
    options.mappingPath = ostrel::optionalValue(values, "mapping");
    options.controlsPath = ostrel::optionalValue(values, "controls");
    options.verbose = values.count("verbose") != 0;
    options.lights = values.count("no-lights") == 0;

    auto runner = ostrel::BridgeRunner::create(options);
    if (auto started = runner->start(); !started) {
        std::cerr << started.error().description() << std::endl;
        return started.error().exitCode();
    }
    signals.wait();
    runner->stop();
    return 0;
}
