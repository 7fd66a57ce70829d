// ostrel-midi: MIDI diagnostics. "ostrel-midi list" prints every MPC Touch endpoint the bridge
// would see, on the MIDI system OSTREL_MIDI selects (the ALSA sequencer unless it says "virtual").

#include "config/PortRole.h"
#include "midi/TouchPorts.h"
#include "platform/CommandLine.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <cstdio>

namespace po = boost::program_options;

namespace {

// Returns the process's exit status, which main passes straight on: 1 after the "not found" line,
// 0 once each endpoint has been printed.
int list() {
    const std::vector<ostrel::TouchEndpoint> endpoints = ostrel::TouchPorts::list();
    if (endpoints.empty()) {
        std::printf("No MPC Touch found.\n");
        return 1;
    }
    for (const ostrel::TouchEndpoint& endpoint : endpoints) {
        // The role's label is copied into a std::string so that printf gets a null-terminated
        // string; the temporary lives until the call returns.
        std::printf("%s %s: device \"%s\", entity \"%s\", endpoint \"%s\"\n",
                    std::string(ostrel::label(endpoint.role)).c_str(),
                    endpoint.isSource ? "source" : "destination", endpoint.device.c_str(),
                    endpoint.entity.c_str(), endpoint.endpoint.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    po::options_description described(
        "Usage: ostrel-midi list\n"
        "Prints the MPC Touch's MIDI endpoints, one a line (exit status 1 when none is found), on "
        "the ALSA sequencer, or on the in-process MIDI system when OSTREL_MIDI=virtual.\n\n"
        "Options");
    ostrel::CommandLineArguments arguments;
    arguments.values.add_options()("command", po::value<std::string>());
    // Binds at most one bare word to "command", so "ostrel-midi list" reads as if --command list
    // had been given.
    arguments.order.add("command", 1);
    po::variables_map values;
    if (auto exitStatus =
            ostrel::parseCommandLine(argc, argv, "ostrel-midi", described, values, arguments)) {
        return *exitStatus;
    }
    const auto command = ostrel::optionalValue(values, "command");
    // An empty optional compares unequal to "list", so a missing command and an unknown one both
    // end here; the message tests command before dereferencing it.
    if (command != "list") {
        return ostrel::reportUsageError(
            "ostrel-midi", command ? "unknown command '" + *command + "'" : "no command given");
    }
    return list();
}
