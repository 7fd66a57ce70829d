// Drives a bridge core from a script and prints what the bridge would carry out, on a virtual
// clock, without hardware or emulator.
#include "tools/Replay.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    auto arguments = ostrel::parseReplayArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) {
        std::cerr << arguments.error() << "\nusage: ostrel-replay [--root DIR] [--profile FILE] "
                  << "[--mapping FILE] [--controls FILE] [--no-lights] [SCRIPT]\n";
        return ostrel::replayBadInput;
    }
    if (!arguments->script) {
        return ostrel::replay(*arguments, std::cin, std::cout, std::cerr);
    }
    // A script is read line by line, so it may be long; but only a regular file is opened, never
    // a FIFO or a device that would hang or flood the reader.
    struct stat status {};
    if (::stat(arguments->script->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        std::cerr << *arguments->script << " is not a regular file\n";
        return ostrel::replayBadInput;
    }
    std::ifstream script(*arguments->script);
    if (!script) {
        std::cerr << "cannot read " << *arguments->script << '\n';
        return ostrel::replayBadInput;
    }
    return ostrel::replay(*arguments, script, std::cout, std::cerr);
}
