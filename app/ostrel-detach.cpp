// ostrel-detach PROGRAM [ARGUMENTS...]: starts the program in a session of its own and exits 0 as
// soon as it runs (127 when it cannot be started). The app starts the emulator's terminal through
// it, so that ending this launcher can never end the terminal, nor the emulator in it before it
// has saved. Only a first argument of --help or --version is its own (no program has such a
// name); everything else is the program's.
#include "app/DetachedLaunch.h"
#include "platform/Version.h"

#include <iostream>
#include <string_view>

namespace {

constexpr const char* usage = "Usage: ostrel-detach PROGRAM [ARGUMENTS...]\n";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << usage << "Try 'ostrel-detach --help' for more information.\n";
        return 64;
    }
    if (std::string_view(argv[1]) == "--help") {
        std::cout << usage
                  << "Starts PROGRAM in a session of its own and exits as soon as it runs, so that "
                     "ending this launcher\nnever ends the program: the Ostrel app starts the "
                     "emulator's terminal through it.\n";
        return 0;
    }
    if (std::string_view(argv[1]) == "--version") {
        std::cout << "ostrel-detach " << ostrel::version << "\n";
        return 0;
    }
    auto launched = ostrel::launchDetached(std::vector<std::string>(argv + 1, argv + argc));
    if (!launched) {
        std::cerr << "ostrel-detach: cannot start " << argv[1] << ": " << launched.error() << "\n";
        return 127;
    }
    return 0;
}
