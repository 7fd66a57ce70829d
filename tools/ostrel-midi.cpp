// ostrel-midi: MIDI diagnostics. "ostrel-midi list" prints every MPC Touch endpoint the bridge
// would see, on the MIDI system OSTREL_MIDI selects (the ALSA sequencer unless it says "virtual").

#include "config/PortRole.h"
#include "midi/TouchPorts.h"

#include <cstdio>
#include <cstring>

namespace {

int list() {
    const std::vector<ostrel::TouchEndpoint> endpoints = ostrel::TouchPorts::list();
    if (endpoints.empty()) {
        std::printf("No MPC Touch found.\n");
        return 1;
    }
    for (const ostrel::TouchEndpoint& endpoint : endpoints) {
        std::printf("%s %s: device \"%s\", entity \"%s\", endpoint \"%s\"\n",
                    std::string(ostrel::label(endpoint.role)).c_str(),
                    endpoint.isSource ? "source" : "destination", endpoint.device.c_str(),
                    endpoint.entity.c_str(), endpoint.endpoint.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        return list();
    }
    std::fprintf(stderr, "usage: ostrel-midi list\n"
                         "  prints the MPC Touch's MIDI endpoints (exit 1 when none is found)\n");
    return 2;
}
