// Drives a bridge core from a script and prints what the bridge would carry out, on a virtual
// clock, without hardware or emulator.
#include "platform/CommandLine.h"
#include "tools/Replay.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv) {
    po::options_description described(
        "Usage: ostrel-replay [options] [SCRIPT]\n"
        "Plays the replay script SCRIPT (or standard input without one; a session capture is "
        "one) against the bridge's rules on a virtual clock, without any socket or device, and "
        "prints each effect the bridge would carry out as \"<ms> <effect>\".\n\nOptions");
    ostrel::CommandLineArguments commandArguments;
    ostrel::describeReplayOptions(described, commandArguments);
    po::variables_map values;
    if (auto exitStatus = ostrel::parseCommandLine(argc, argv, "ostrel-replay", described, values,
                                                   commandArguments)) {
        return *exitStatus;
    }
    const ostrel::ReplayArguments arguments = ostrel::replayArguments(values);
    if (!arguments.script) {
        return ostrel::replay(arguments, std::cin, std::cout, std::cerr);
    }
    // A script is read line by line, so it may be long; but only a regular file is opened, never
    // a FIFO or a device that would hang or flood the reader.
    struct stat status {};
    if (::stat(arguments.script->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return ostrel::reportUsageError("ostrel-replay",
                                        *arguments.script + " is not a regular file");
    }
    std::ifstream script(*arguments.script);
    if (!script) {
        return ostrel::reportUsageError("ostrel-replay", "cannot read " + *arguments.script);
    }
    return ostrel::replay(arguments, script, std::cout, std::cerr);
}
